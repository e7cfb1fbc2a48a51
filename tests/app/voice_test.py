"""The voice commands of korvel_app --headless against korvel-testnode: each hands exactly one
request to the node (checked in its record, keys in order) and answers null at once; bad audio
and missing connections send nothing."""

import base64
import os
import time
import unittest

from connection_test import ConnectedCase

NODE_ID = "0b6f7c52-1c3e-4b8e-9a51-3c2f1d6e7a90"
LISTEN_ID = "7d1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b"
CONFIG = {"stt_provider": "local", "tts_provider": "openai_compatible",
          "endpoint": {"base_url": "http://127.0.0.1:9/v1", "stt_model": "s", "tts_model": "t",
                       "tts_voice": "v"},
          "threads": 4, "has_api_key": False}


class Voice(ConnectedCase):
    def requests_after_connect(self, count):
        deadline = time.monotonic() + 10
        while len(self.recorded()) < 2 + count and time.monotonic() < deadline:
            time.sleep(0.05)
        return [r for r in self.recorded()
                if r["type"] not in ("cluster_status", "get_cluster_config")]

    def test_each_command_sends_one_request_and_answers_null(self):
        self.assertIn("ok", self.connect())
        pcm = bytes(range(256)) * 4
        cases = [
            ("voice_status", {"nodeId": NODE_ID},
             {"type": "get_voice_status", "node_id": NODE_ID}),
            ("voice_install", {"assetIds": ["runtime", "stt-small"]},
             {"type": "install_voice_assets", "node_id": None,
              "asset_ids": ["runtime", "stt-small"]}),
            ("voice_remove", {"nodeId": None, "assetIds": []},
             {"type": "remove_voice_assets", "node_id": None, "asset_ids": []}),
            ("voice_set_config", {"config": CONFIG, "apiKey": "sk-secret"},
             {"type": "set_voice_config", "node_id": None, "config": CONFIG,
              "api_key": "sk-secret"}),
            ("voice_listen", {"requestId": "r1", "nodeId": NODE_ID, "listenId": LISTEN_ID,
                              "vad": True, "minSilenceMs": 700, "minPhraseMs": 4294967295,
                              "pcmBase64": base64.b64encode(pcm).decode(), "end": False},
             {"type": "voice_listen", "request_id": "r1", "node_id": NODE_ID,
              "listen_id": LISTEN_ID, "model_id": None, "language": None, "vad": True,
              "min_silence_ms": 700, "min_phrase_ms": 4294967295,
              "pcm": base64.b64encode(pcm).decode(), "end": False}),
            ("voice_speak", {"requestId": "r2", "text": "hello", "speed": 1},
             {"type": "voice_speak", "request_id": "r2", "node_id": None, "voice_id": None,
              "language": None, "text": "hello", "speed": 1.0}),
        ]
        for command, args, _ in cases:
            self.assertEqual(self.app.call(command, args).get("ok", "err"), None, command)
        sent = self.requests_after_connect(len(cases))
        self.assertEqual(len(sent), len(cases), sent)
        for (command, _, expected), request in zip(cases, sent):
            with self.subTest(command=command):
                self.assertEqual(request, expected)
                self.assertEqual(list(request), list(expected))
        self.assertNotIn("sk-secret", self.log_text())

    def test_audio_that_is_not_canonical_or_too_long_is_refused_and_nothing_sent(self):
        self.assertIn("ok", self.connect())
        base = {"requestId": "r", "listenId": LISTEN_ID, "vad": False, "minSilenceMs": 0,
                "minPhraseMs": 0, "end": True}
        just_fits = base64.b64encode(bytes(1024 * 1024)).decode()
        too_long = base64.b64encode(bytes(1024 * 1024 + 1)).decode()
        for pcm, error in [("AAA", "invalid audio: "), ("AA AA", "invalid audio: "),
                           ("AB==", "invalid audio: "), (too_long, "audio chunk is too large")]:
            with self.subTest(pcm=pcm[:8]):
                answer = self.app.call("voice_listen", dict(base, pcmBase64=pcm))
                self.assertTrue(answer.get("err", "").startswith(error), answer)
        self.assertEqual(self.requests_after_connect(0), [])
        self.assertIsNone(self.app.call("voice_listen", dict(base, pcmBase64=just_fits))["ok"])
        self.assertEqual(len(self.requests_after_connect(1)), 1)

    def test_argument_errors_and_no_connection(self):
        self.assertEqual(self.app.call("voice_status", {})["err"], "not connected to daemon")
        answer = self.app.call("voice_status", {"nodeId": "not-a-uuid"})
        self.assertTrue(answer["err"].startswith(
            "invalid args `nodeId` for command `voice_status`: "), answer)
        answer = self.app.call("voice_listen", {"requestId": "r", "listenId": LISTEN_ID,
                                                "vad": True, "minSilenceMs": -1})
        self.assertTrue(answer["err"].startswith(
            "invalid args `minSilenceMs` for command `voice_listen`: "), answer)
        self.assertEqual(self.recorded(), [])


if __name__ == "__main__":
    unittest.main()
