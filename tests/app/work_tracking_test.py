"""The work-tracking and forge commands of korvel_app --headless against korvel-testnode: each
hands exactly one request to the node (checked in its record, keys in order) and answers null at
once; identifiers given as text are checked before anything is sent."""

import time
import unittest

from connection_test import ConnectedCase

ID = "7d1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b"
NODE = "0b6f7c52-1c3e-4b8e-9a51-3c2f1d6e7a90"
STAMP = "2026-12-01T10:00:00Z"
CONNECTION = {"id": ID, "node_id": None, "name": "lab", "host": "lab.example", "port": 22,
              "username": "ops", "remote_dir": "/srv", "auth": {"method": "agent"},
              "extra_args": [], "created_at": STAMP, "updated_at": STAMP}
CREDENTIAL = {"id": ID, "node_id": NODE, "name": "deploy key", "kind": "key",
              "passphrase_set": True, "created_at": STAMP, "updated_at": STAMP}


class Senders(ConnectedCase):
    """One table per family: the command, its arguments, and the request the node records."""

    def sent_after_connect(self, count):
        deadline = time.monotonic() + 10
        while len(self.requests()) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.requests()

    def requests(self):
        return [r for r in self.recorded()
                if r["type"] not in ("cluster_status", "get_cluster_config")]

    def check_table(self, cases):
        self.assertIn("ok", self.connect())
        for command, args, _ in cases:
            self.assertEqual(self.app.call(command, args).get("ok", "err"), None, command)
        sent = self.sent_after_connect(len(cases))
        self.assertEqual(len(sent), len(cases), sent)
        for (command, _, expected), request in zip(cases, sent):
            with self.subTest(command=command):
                self.assertEqual(request, expected)
                self.assertEqual(list(request), list(expected))

    def check_refusals(self, cases):
        self.assertIn("ok", self.connect())
        for command, args, error in cases:
            with self.subTest(command=command, args=args):
                answer = self.app.call(command, args)
                self.assertTrue(answer.get("err", "").startswith(error), answer)
        time.sleep(0.2)
        self.assertEqual(self.requests(), [])

    def test_ssh(self):
        upper = ID.upper()
        self.check_table([
            ("ssh_list", {}, {"type": "list_ssh_connections", "node_id": None}),
            ("ssh_list", {"nodeId": None}, {"type": "list_ssh_connections", "node_id": None}),
            ("ssh_list", {"nodeId": ""}, {"type": "list_ssh_connections", "node_id": None}),
            ("ssh_save", {"connection": CONNECTION},
             {"type": "save_ssh_connection", "connection": CONNECTION, "node_id": None}),
            ("ssh_save", {"connection": CONNECTION, "password": "", "privateKey": "PEM",
                          "nodeId": NODE},
             {"type": "save_ssh_connection", "connection": CONNECTION, "password": "",
              "private_key": "PEM", "node_id": NODE}),
            ("ssh_delete", {"id": "{" + upper + "}"},
             {"type": "delete_ssh_connection", "id": ID, "node_id": None}),
            ("ssh_delete", {"id": "urn:uuid:" + ID, "nodeId": NODE.upper()},
             {"type": "delete_ssh_connection", "id": ID, "node_id": NODE}),
            ("ssh_connect", {"id": ID.replace("-", "")},
             {"type": "connect_ssh", "id": ID, "node_id": None}),
            ("ssh_connect", {"id": ID, "owner": {"user": "ada"}},
             {"type": "connect_ssh", "id": ID, "node_id": None,
              "owner": {"user": "ada", "team_shared": False}}),
            ("ssh_install_key", {"id": ID, "password": "pw-planted-0451"},
             {"type": "install_ssh_key", "id": ID, "password": "pw-planted-0451",
              "node_id": None}),
            ("ssh_list_credentials", {"nodeId": NODE},
             {"type": "list_ssh_credentials", "node_id": NODE}),
            ("ssh_save_credential", {"credential": CREDENTIAL, "secret": "s3cret-planted"},
             {"type": "save_ssh_credential", "credential": CREDENTIAL,
              "secret": "s3cret-planted", "node_id": None}),
            ("ssh_delete_credential", {"id": ID},
             {"type": "delete_ssh_credential", "id": ID, "node_id": None}),
            ("ssh_move_secret_to_vault", {"id": ID, "name": "shared"},
             {"type": "move_ssh_secret_to_vault", "id": ID, "name": "shared",
              "node_id": None}),
        ])
        log = self.log_text()
        for secret in ("pw-planted-0451", "s3cret-planted", "PEM\""):
            self.assertNotIn(secret, log)

    def test_ssh_refusals_send_nothing(self):
        self.check_refusals([
            ("ssh_delete", {"id": "abcd"}, "invalid id: invalid length: found 4"),
            ("ssh_delete", {"id": " " + ID}, "invalid id: "),
            ("ssh_delete", {"id": "nope", "nodeId": "nope"}, "invalid id: "),
            ("ssh_delete", {"id": ID, "nodeId": "  "}, "invalid node_id: "),
            ("ssh_list", {"nodeId": ID + "0"}, "invalid node_id: "),
            ("ssh_install_key", {"id": ID},
             "invalid args `password` for command `ssh_install_key`"),
        ])

    def test_plugins(self):
        git = {"kind": "git", "url": "https://example.com/p.git"}
        self.check_table([
            ("plugins_list", {}, {"type": "list_plugins"}),
            ("plugin_inspect", {"source": git, "gitRef": "   "},
             {"type": "inspect_plugin", "source": git, "node_id": None}),
            ("plugin_inspect", {"source": git, "gitRef": " v1 ", "nodeId": NODE},
             {"type": "inspect_plugin", "source": git, "git_ref": " v1 ", "node_id": NODE}),
            ("plugin_remove", {"id": "not-a-uuid"}, {"type": "remove_plugin", "id": "not-a-uuid"}),
            ("plugin_status", {}, {"type": "get_plugin_status", "node_id": None}),
            ("plugin_log", {"pluginId": "p", "nodeId": NODE},
             {"type": "get_plugin_log", "plugin_id": "p", "node_id": NODE}),
            ("plugin_render_view", {"pluginId": "p", "viewId": "v", "params": {}},
             {"type": "render_plugin_view", "plugin_id": "p", "view_id": "v", "node_id": None}),
            ("plugin_render_view", {"pluginId": "p", "viewId": "v", "params": {"b": "2", "a": "1"}},
             {"type": "render_plugin_view", "plugin_id": "p", "view_id": "v", "node_id": None,
              "params": {"a": "1", "b": "2"}}),
            ("plugin_view_action", {"pluginId": "p", "viewId": "v", "action": "go",
                                    "values": {"password": "pv-planted-77"}},
             {"type": "plugin_view_action", "plugin_id": "p", "view_id": "v", "node_id": None,
              "action": "go", "values": {"password": "pv-planted-77"}}),
            ("plugin_run_command", {"pluginId": "p", "commandId": "c"},
             {"type": "run_plugin_command", "plugin_id": "p", "command_id": "c",
              "node_id": None, "target": {}}),
            ("plugin_run_command", {"pluginId": "p", "commandId": "c",
                                    "target": {"project_id": ID}},
             {"type": "run_plugin_command", "plugin_id": "p", "command_id": "c",
              "node_id": None, "target": {"project_id": ID}}),
        ])
        self.assertNotIn("pv-planted-77", self.log_text())

    def test_plugin_refusals_send_nothing(self):
        self.check_refusals([
            ("plugin_inspect", {"source": {"kind": "svn", "url": "x"}},
             "invalid args `source` for command `plugin_inspect`"),
            ("plugin_view_action", {"pluginId": "p", "viewId": "v", "action": "a",
                                    "values": {"n": 1}},
             "invalid args `values` for command `plugin_view_action`"),
            ("plugin_status", {"nodeId": "local"}, "invalid node_id: "),
        ])

    def test_time_tracking(self):
        project = {"id": ID, "name": "Ops", "color": "#336699", "archived": False,
                   "removed": False, "created_at": STAMP, "updated_at": STAMP}
        entry = {"id": ID, "description": "", "start": STAMP, "removed": False,
                 "created_at": STAMP, "updated_at": STAMP}
        self.check_table([
            ("time_list", {"from": "2026-12-01T11:00:00+01:00", "to": "2026-12-02T00:00:00.5Z"},
             {"type": "list_time_data", "from": "2026-12-01T10:00:00Z",
              "to": "2026-12-02T00:00:00.500Z"}),
            ("time_project_save", {"project": project},
             {"type": "save_time_project", "project": project}),
            ("time_project_remove", {"id": ID.upper()}, {"type": "remove_time_project", "id": ID}),
            ("time_entry_save", {"entry": {"id": ID, "start": STAMP, "created_at": STAMP,
                                           "updated_at": STAMP}},
             {"type": "save_time_entry", "entry": entry}),
            ("time_entry_remove", {"id": ID}, {"type": "remove_time_entry", "id": ID}),
            ("time_timer_start", {"description": "d", "tags": []},
             {"type": "start_timer", "description": "d"}),
            ("time_timer_start", {"description": "d", "projectId": ID, "tags": ["x"],
                                  "owner": {"account": "a"}, "links": None},
             {"type": "start_timer", "description": "d", "project_id": ID, "tags": ["x"],
              "owner": {"account": "a", "team_shared": False}}),
            ("time_timer_stop", {"id": ID}, {"type": "stop_timer", "id": ID}),
            ("time_connectors_list", {}, {"type": "list_time_connectors"}),
            ("time_connector_save", {"config": {"plugin_id": "p", "connector_id": "c",
                                                "enabled": True, "node_id": ID.upper(),
                                                "updated_at": STAMP}},
             {"type": "save_time_connector", "config": {
                 "plugin_id": "p", "connector_id": "c", "enabled": True, "node_id": ID,
                 "interval_minutes": 0, "lookback_days": 30, "updated_at": STAMP}}),
            ("time_connector_sync", {"target": "toggl/main"},
             {"type": "sync_time_connector", "target": "toggl/main"}),
            ("time_tasks_search", {"target": "t", "query": "q", "requestId": "r9"},
             {"type": "search_time_tasks", "target": "t", "query": "q", "request_id": "r9"}),
            ("time_sync_log", {"target": "t", "limit": 4294967295},
             {"type": "list_time_sync_log", "target": "t", "limit": 4294967295}),
            ("time_toggl_import", {"apiToken": "tg-planted-31", "from": STAMP, "to": STAMP},
             {"type": "import_toggl", "api_token": "tg-planted-31", "from": STAMP, "to": STAMP}),
        ])
        self.assertNotIn("tg-planted-31", self.log_text())

    def test_time_refusals_send_nothing(self):
        self.check_refusals([
            ("time_timer_start", {"description": "d"},
             "invalid args `tags` for command `time_timer_start`"),
            ("time_sync_log", {"target": "t", "limit": 4294967296},
             "invalid args `limit` for command `time_sync_log`"),
            ("time_list", {"from": "yesterday", "to": STAMP},
             "invalid args `from` for command `time_list`"),
        ])

    def test_knowledge_and_backup(self):
        settings = {"target": "cloud", "git_dir": None, "git_remote": None, "s3_prefix": "kb/",
                    "keep_versions": 7}
        self.check_table([
            ("knowledge_list", {}, {"type": "list_knowledge", "kind": None}),
            ("knowledge_list", {"kind": "memory"}, {"type": "list_knowledge", "kind": "memory"}),
            ("ai_setup_get", {}, {"type": "get_ai_setup", "node_id": None}),
            ("ai_setup_fix", {}, {"type": "fix_ai_setup", "enabled": None, "agent_sync": None,
                                  "cli_auto_update": None, "node_id": None}),
            ("ai_setup_fix", {"enabled": True, "nodeId": NODE},
             {"type": "fix_ai_setup", "enabled": True, "agent_sync": None,
              "cli_auto_update": None, "node_id": NODE}),
            ("backup_settings_save", {"settings": {"s3_prefix": "kb/", "keep_versions": 7}},
             {"type": "save_backup_settings", "settings": settings}),
            ("backup_run", {}, {"type": "run_backup"}),
            ("knowledge_snapshot_export", {}, {"type": "export_knowledge_snapshot"}),
            ("backup_versions_list", {}, {"type": "list_backup_versions"}),
            ("backup_version_restore", {"id": "v-12"},
             {"type": "restore_backup_version", "id": "v-12"}),
        ])

    def test_knowledge_refusals_send_nothing(self):
        self.check_refusals([
            ("knowledge_list", {"kind": "rumour"},
             "invalid args `kind` for command `knowledge_list`"),
            ("ai_setup_fix", {"agentSync": "sometimes"},
             "invalid args `agentSync` for command `ai_setup_fix`"),
        ])

    def test_vaults_and_notes(self):
        vault = {"nodeId": "n1", "vaultId": "v1"}
        where = {"node_id": "n1", "vault_id": "v1"}
        self.check_table([
            ("list_vaults", {}, {"type": "list_vaults", "node_id": None}),
            ("create_vault", {"name": "Work", "requestId": "r1"},
             {"type": "create_vault", "name": "Work", "request_id": "r1", "node_id": None}),
            ("delete_vault", {"vaultId": "v1", "requestId": "r2", "nodeId": "n1"},
             {"type": "delete_vault", "vault_id": "v1", "request_id": "r2", "node_id": "n1"}),
            ("get_notes_settings", {}, {"type": "get_notes_settings", "node_id": None,
                                        "vault_id": None}),
            ("set_notes_settings", {"vaultId": "v1", "name": "", "enabled": True,
                                    "localDir": "/n", "user": "u", "bucket": "b", "prefix": "",
                                    "endpoint": "e", "region": "r", "secretKey": "",
                                    "accessKey": "ak-planted-61", "syncIntervalSecs": 0,
                                    "nodes": []},
             {"type": "set_notes_settings", "vault_id": "v1", "name": "", "enabled": True,
              "local_dir": "/n", "user": "u", "bucket": "b", "prefix": "", "endpoint": "e",
              "region": "r", "access_key": "ak-planted-61", "secret_key": "",
              "sync_interval_secs": 0, "nodes": [], "node_id": None}),
            ("sync_notes", dict(vault, direction="both"),
             dict({"type": "sync_notes", "direction": "both"}, **where)),
            ("test_notes_s3", vault, dict({"type": "test_notes_s3"}, **where)),
            ("list_notes", vault, dict({"type": "list_notes"}, **where)),
            ("read_note", dict(vault, path="a.md"), dict({"type": "read_note", "path": "a.md"},
                                                         **where)),
            ("read_note_binary", {"path": "a.png"},
             {"type": "read_note_binary", "path": "a.png", "node_id": None, "vault_id": None}),
            ("write_note", {"path": "a.md", "content": "x"},
             {"type": "write_note", "path": "a.md", "content": "x", "node_id": None,
              "vault_id": None}),
            ("write_note", {"path": "a.md", "content": "x", "baseSha256": "ab"},
             {"type": "write_note", "path": "a.md", "content": "x", "base_sha256": "ab",
              "node_id": None, "vault_id": None}),
            ("upload_note", {"path": "b.bin", "uploadId": ID.upper(), "requestId": "r3"},
             {"type": "upload_note", "path": "b.bin", "upload_id": ID, "request_id": "r3",
              "node_id": None, "vault_id": None}),
            ("rename_note", {"from": "a", "to": "b", "requestId": "r4"},
             {"type": "rename_note", "from": "a", "to": "b", "request_id": "r4",
              "node_id": None, "vault_id": None}),
            ("set_folder_color", {"path": "p", "requestId": "r5"},
             {"type": "set_folder_color", "path": "p", "color": None, "request_id": "r5",
              "node_id": None, "vault_id": None}),
            ("search_notes", {"query": "q", "requestId": "r6"},
             {"type": "search_notes", "query": "q", "request_id": "r6", "node_id": None,
              "vault_id": None}),
        ])
        self.assertNotIn("ak-planted-61", self.log_text())

    def test_a_sync_direction_is_one_of_three_exact_words(self):
        self.check_refusals([("sync_notes", {"direction": word}, "invalid sync direction: " + word)
                             for word in ("Pull", "both ", "pul", "")])

    def test_tasks(self):
        shell = {"kind": "shell", "command_line": "make"}
        every = {"type": "interval", "seconds": 60}
        other = "11111111-2222-4333-8444-555555555555"
        self.check_table([
            ("create_task", {"executor": shell, "workingDir": "/w", "schedule": every},
             {"type": "create_task", "name": None, "executor": shell, "working_dir": "/w",
              "schedule": every, "project_id": None, "env": {}, "timeout_seconds": None,
              "max_retries": 0, "retry_delay_seconds": 0, "notify_on_success": False,
              "notify_on_failure": False, "failover_nodes": [], "node_id": None}),
            ("create_task", {"name": "n", "executor": shell, "workingDir": "/w",
                             "schedule": {"type": "one_shot"}, "projectId": ID.upper(),
                             "env": {"A": "1"}, "timeoutSeconds": 5, "maxRetries": 2,
                             "runAsUser": "ops", "failoverNodes": [other], "nodeId": "n1"},
             {"type": "create_task", "name": "n", "executor": shell, "working_dir": "/w",
              "schedule": {"type": "one_shot"}, "project_id": ID, "env": {"A": "1"},
              "timeout_seconds": 5, "max_retries": 2, "retry_delay_seconds": 0,
              "notify_on_success": False, "notify_on_failure": False, "run_as_user": "ops",
              "failover_nodes": [other], "node_id": "n1"}),
            ("update_task", {"taskId": ID, "changeProject": False, "projectId": other,
                             "changeTimeout": True, "changeRunAs": True, "runAsUser": "u"},
             {"type": "update_task", "task_id": ID, "name": None, "executor": None,
              "working_dir": None, "schedule": None, "env": None, "timeout_seconds": None,
              "max_retries": None, "retry_delay_seconds": None, "notify_on_success": None,
              "notify_on_failure": None, "pause": None, "run_as_user": "u",
              "failover_nodes": None, "node_id": None}),
            ("update_task", {"taskId": ID, "changeProject": True, "changeTimeout": False,
                             "timeoutSeconds": 9, "changeRunAs": False,
                             "pause": {"type": "resume"}, "failoverNodes": []},
             {"type": "update_task", "task_id": ID, "name": None, "executor": None,
              "working_dir": None, "schedule": None, "project_id": None, "env": None,
              "max_retries": None, "retry_delay_seconds": None, "notify_on_success": None,
              "notify_on_failure": None, "pause": {"type": "resume"}, "failover_nodes": [],
              "node_id": None}),
            ("list_tasks", {}, {"type": "list_tasks"}),
            ("list_task_runs", {"taskId": ID}, {"type": "list_task_runs", "task_id": ID,
                                                "node_id": None}),
            ("trigger_task", {"taskId": ID, "nodeId": "n1"},
             {"type": "trigger_task", "task_id": ID, "node_id": "n1"}),
            ("cancel_task", {"taskId": ID}, {"type": "cancel_task", "task_id": ID,
                                             "node_id": None}),
            ("delete_task", {"taskId": ID}, {"type": "delete_task", "task_id": ID,
                                             "node_id": None}),
            ("clear_task_runs", {"taskId": ID}, {"type": "clear_task_runs", "task_id": ID,
                                                 "node_id": None}),
            ("move_task", {"operationId": other, "taskId": ID, "sourceNodeId": "a",
                           "targetNodeId": "b", "destinationWorkingDir": "/d"},
             {"type": "move_task", "operation_id": other, "task_id": ID, "source_node_id": "a",
              "target_node_id": "b", "destination_project_id": None,
              "destination_working_dir": "/d"}),
            ("abort_task_move", {"operationId": other, "sourceNodeId": "a", "targetNodeId": "b"},
             {"type": "abort_task_move", "operation_id": other, "source_node_id": "a",
              "target_node_id": "b"}),
        ])
        self.assertIn("create_task name=n working_dir=/w", self.log_text())

    def test_task_identifier_faults_are_the_parsers_own_text(self):
        shell = {"kind": "shell", "command_line": "make"}
        self.check_refusals([
            ("trigger_task", {"taskId": "abcd"}, "invalid length: found 4"),
            ("create_task", {"executor": shell, "workingDir": "/w", "schedule": {"type": "one_shot"},
                             "failoverNodes": [ID, "zz"]}, "invalid "),
            ("move_task", {"operationId": ID, "taskId": "x", "sourceNodeId": "a",
                           "targetNodeId": "b", "destinationWorkingDir": "/d"}, "invalid "),
            ("update_task", {"taskId": ID, "changeProject": True, "changeTimeout": True},
             "invalid args `changeRunAs` for command `update_task`"),
        ])

    def test_azure_devops_and_gitlab(self):
        minimal = {"id": ID, "name": "Work", "host_node_id": NODE}
        self.assertIn("ok", self.connect())
        for command, args in [("azure_devops_accounts_list", {}),
                              ("azure_devops_account_save", {"account": minimal}),
                              ("gitlab_account_save", {"account": dict(minimal, group=None)}),
                              ("gitlab_set_token", {"accountId": ID.upper(),
                                                    "token": "glpat-planted-5"}),
                              ("azure_devops_use_az_cli", {"accountId": ID}),
                              ("azure_devops_pull_action",
                               {"accountId": ID, "repo": "r", "pullId": 0,
                                "action": {"kind": "complete"}, "requestId": "q1"})]:
            self.assertIsNone(self.app.call(command, args).get("ok", "err"), command)
        azure_list, azure_save, gitlab_save, token, az_cli, action = self.sent_after_connect(6)
        self.assertEqual(azure_list, {"type": "list_azure_devops_accounts"})
        self.assertEqual(list(azure_save["account"]),
                         ["id", "name", "host_node_id", "standby_node_ids", "base_url",
                          "organizations", "poll_interval_secs", "merge_strategy",
                          "delete_source_branch", "pinned", "hidden", "purpose"])
        self.assertEqual((azure_save["account"]["poll_interval_secs"],
                          azure_save["account"]["merge_strategy"],
                          azure_save["account"]["purpose"]), (60, "squash", "browse"))
        self.assertTrue(azure_save["account"]["base_url"].startswith("https://"))
        self.assertEqual(list(gitlab_save["account"]),
                         ["id", "name", "host_node_id", "standby_node_ids", "base_url", "group",
                          "poll_interval_secs", "merge_squash", "pinned", "hidden", "purpose"])
        self.assertEqual((gitlab_save["account"]["group"],
                          gitlab_save["account"]["poll_interval_secs"]), (None, 120))
        self.assertEqual(token, {"type": "set_gitlab_token", "account_id": ID,
                                 "token": "glpat-planted-5"})
        self.assertEqual(az_cli, {"type": "use_azure_devops_az_cli", "account_id": ID,
                                  "run_as_user": None})
        self.assertEqual(action["action"], {"kind": "complete", "strategy": None,
                                            "delete_source_branch": None,
                                            "transition_work_items": False})
        self.assertEqual(action["request_id"], "q1")
        self.assertNotIn("glpat-planted-5", self.log_text())

    def test_forge_refusals_send_nothing(self):
        self.check_refusals([
            ("azure_devops_pull", {"accountId": ID, "repo": "r", "pullId": "7"},
             "invalid args `pullId` for command `azure_devops_pull`"),
            ("azure_devops_account_save",
             {"account": {"id": ID, "name": "n", "host_node_id": NODE, "poll_interval_secs": None}},
             "invalid args `account` for command `azure_devops_account_save`"),
            ("gitlab_set_token", {"accountId": ID},
             "invalid args `token` for command `gitlab_set_token`"),
            ("azure_devops_pull_action", {"accountId": ID, "repo": "r", "pullId": 1,
                                          "action": {"kind": "set_auto_complete"},
                                          "requestId": "q"},
             "invalid args `action` for command `azure_devops_pull_action`"),
        ])

    def test_reports(self):
        self.assertIn("ok", self.connect())
        calls = [("list_reports", {"limit": 20}),
                 ("mark_reports_read", {}),
                 ("set_report_state", {"reportId": ID.upper(), "pinned": True}),
                 ("set_report_state", {"reportId": ID, "agentId": NODE, "tags": ["a"]}),
                 ("continue_report_in_agent", {"reportId": ID, "title": "t", "settings": {},
                                               "text": "go"}),
                 ("reply_to_report_in_session", {"reportId": ID, "text": "ok", "nodeId": "n"}),
                 ("list_report_tags", {}),
                 ("delete_report", {"reportId": ID})]
        for command, args in calls:
            self.assertIsNone(self.app.call(command, args).get("ok", "err"), command)
        listed, marked, pinned, tagged, continued, replied, tags, deleted = \
            self.sent_after_connect(len(calls))
        self.assertEqual((listed["before"], listed["limit"]), (None, 20))
        self.assertEqual(listed["filter"]["levels"], [])
        self.assertEqual(marked["filter"], listed["filter"])
        self.assertEqual(pinned, {"type": "set_report_state", "report_id": ID, "read": None,
                                  "pinned": True, "archived": None, "tags": None,
                                  "agent_id": None, "node_id": None})
        self.assertEqual((tagged["agent_id"], tagged["tags"]), (NODE, ["a"]))
        self.assertTrue(continued["settings"]["accept_agent_messages"])
        self.assertEqual(replied, {"type": "reply_to_report_in_session", "report_id": ID,
                                   "text": "ok", "node_id": "n"})
        self.assertEqual(tags, {"type": "list_report_tags"})
        self.assertEqual(deleted, {"type": "delete_report", "report_id": ID, "node_id": None})

    def test_report_refusals_send_nothing(self):
        self.check_refusals([
            ("set_report_state", {"reportId": ID, "agentId": "agent-7"}, "invalid "),
            ("delete_report", {"reportId": "abcd"}, "invalid length: found 4"),
            ("list_reports", {}, "invalid args `limit` for command `list_reports`"),
            ("continue_report_in_agent", {"reportId": ID, "title": "t", "text": "x"},
             "invalid args `settings` for command `continue_report_in_agent`"),
        ])

    def test_github(self):
        acc = {"accountId": ID}
        self.check_table([
            ("github_accounts_list", {}, {"type": "list_github_accounts"}),
            ("github_account_delete", {"id": ID.upper()},
             {"type": "delete_github_account", "id": ID}),
            ("github_import_gh_token", acc,
             {"type": "import_github_token_from_gh", "account_id": ID, "run_as_user": None}),
            ("github_set_app", dict(acc, appId=42, privateKey="-----BEGIN planted-key-9"),
             {"type": "set_github_app", "account_id": ID, "app_id": 42,
              "private_key": "-----BEGIN planted-key-9"}),
            ("github_copy_app", dict(acc, fromAccountId=NODE),
             {"type": "copy_github_app", "account_id": ID, "from_account_id": NODE}),
            ("github_pull_action", dict(acc, repo="o/r", number=7, action={"kind": "approve"},
                                        requestId=""),
             {"type": "github_pull_action", "account_id": ID, "repo": "o/r", "number": 7,
              "action": {"kind": "approve", "body": None}, "request_id": ""}),
            ("github_pull_action", dict(acc, repo="o/r", number=7, action={"kind": "merge"},
                                        requestId="m"),
             {"type": "github_pull_action", "account_id": ID, "repo": "o/r", "number": 7,
              "action": {"kind": "merge", "method": None}, "request_id": "m"}),
            ("github_check_log", dict(acc, repo="o/r", checkRunId=0),
             {"type": "get_github_check_log", "account_id": ID, "repo": "o/r",
              "check_run_id": 0}),
            ("github_project_repos", {"nodeId": NODE},
             {"type": "get_project_repos", "node_id": NODE}),
            ("github_create_pull_worktree", {"projectId": ID, "number": 3, "sourceBranch": ""},
             {"type": "create_pull_worktree", "project_id": ID, "number": 3,
              "source_branch": ""}),
            ("github_project_board", dict(acc, projectId="PVT_1"),
             {"type": "get_github_project_board", "account_id": ID, "project_id": "PVT_1"}),
            ("github_project_item_move", dict(acc, projectId="P", itemId="i", fieldId="f",
                                              requestId="r"),
             {"type": "github_project_item_move", "account_id": ID, "project_id": "P",
              "item_id": "i", "field_id": "f", "option_id": None, "request_id": "r"}),
            ("github_issue_action", dict(acc, repo="o/r", number=2,
                                         action={"kind": "close", "extra": 1}, requestId="r"),
             {"type": "github_issue_action", "account_id": ID, "repo": "o/r", "number": 2,
              "action": {"kind": "close"}, "request_id": "r"}),
            ("github_issue_action", dict(acc, repo="o/r", number=2,
                                         action={"kind": "comment", "body": ""}, requestId="r"),
             {"type": "github_issue_action", "account_id": ID, "repo": "o/r", "number": 2,
              "action": {"kind": "comment", "body": ""}, "request_id": "r"}),
            ("github_set_app", dict(acc, appId=1 << 40, privateKey="k"),
             {"type": "set_github_app", "account_id": ID, "app_id": 1 << 40,
              "private_key": "k"}),
            ("github_set_token", dict(acc, token="ghp_planted-token-3", source="korvel_account"),
             {"type": "set_github_token", "account_id": ID, "token": "ghp_planted-token-3",
              "source": "korvel_account"}),
        ])
        self.assertNotIn("planted-key-9", self.log_text())
        self.assertNotIn("planted-token-3", self.log_text())

    def test_github_refusals_send_nothing(self):
        acc = {"accountId": ID, "repo": "o/r"}
        self.check_refusals([
            ("github_check_log", dict(acc, checkRunId=-1),
             "invalid args `checkRunId` for command `github_check_log`"),
            ("github_pull_action", dict(acc, number=1, action={"kind": "Approve"}, requestId="r"),
             "invalid args `action` for command `github_pull_action`"),
            ("github_run_action", dict(acc, runId=1, action="rerun", requestId="r"),
             "invalid args `action` for command `github_run_action`"),
            ("github_create_pull_worktree", {"projectId": "p1", "number": 1},
             "invalid args `projectId` for command `github_create_pull_worktree`"),
            ("github_set_token", {"accountId": ID, "token": "t", "source": "guess"},
             "invalid args `source` for command `github_set_token`"),
            ("github_set_token", {"accountId": ID, "token": "t", "source": "Korvel_account"},
             "invalid args `source` for command `github_set_token`"),
            ("github_issue_action", dict(acc, number=1, action={"kind": "comment"},
                                         requestId="r"),
             "invalid args `action` for command `github_issue_action`"),
            ("github_pull_action", dict(acc, number=1, action={"kind": "merge",
                                                               "method": "fast"},
                                        requestId="r"),
             "invalid args `action` for command `github_pull_action`"),
        ])

    def test_factory(self):
        card = {"cardId": ID, "requestId": "r"}
        owner = {"kind": "owner"}
        self.check_table([
            ("factory_move_card", dict(card, column="review", rank="b"),
             {"type": "move_factory_card", "card_id": ID, "column": "review", "rank": "b",
              "note": None, "request_id": "r"}),
            ("factory_release_card", dict(card, person={"user": "ada"}),
             {"type": "release_factory_card", "card_id": ID, "column": None,
              "person": {"user": "ada", "team_shared": False}, "request_id": "r"}),
            ("factory_hold_card", dict(card, holder={"kind": "chat", "chat_id": NODE},
                                       takeover=True),
             {"type": "hold_factory_card", "card_id": ID,
              "holder": {"kind": "agent", "agent_id": NODE}, "takeover": True,
              "request_id": "r"}),
            ("factory_edit_checklist", dict(card, op={"op": "add", "text": "t"},
                                            person={"account": "a"}),
             {"type": "edit_factory_checklist", "card_id": ID, "op": {"op": "add", "text": "t"},
              "by": owner, "person": {"account": "a", "team_shared": False},
              "request_id": "r"}),
            ("factory_add_card_comment", dict(card, text="hi"),
             {"type": "add_factory_card_comment", "card_id": ID, "text": "hi", "by": owner,
              "request_id": "r"}),
            ("factory_set_check_result", dict(card, checkId=NODE, passed=False, note=""),
             {"type": "set_factory_check_result", "card_id": ID, "check_id": NODE,
              "passed": False, "note": "", "request_id": "r"}),
            ("factory_card_journal", {"cardId": ID},
             {"type": "get_factory_card_journal", "card_id": ID}),
            ("factory_save_attachment", {"projectId": ID, "filename": "a.png",
                                         "uploadId": NODE, "requestId": "r"},
             {"type": "save_factory_attachment", "project_id": ID, "request_id": "r",
              "filename": "a.png", "upload_id": NODE}),
            ("factory_board", {}, {"type": "get_factory_board"}),
            ("factory_clone_project", {"projectId": ID, "requestId": NODE},
             {"type": "clone_factory_project", "request_id": NODE, "project_id": ID}),
            ("factory_import_issues", {"boardId": ID, "numbers": [3, 3, 1], "requestId": "r"},
             {"type": "import_factory_issues", "board_id": ID, "numbers": [3, 3, 1],
              "request_id": "r"}),
            ("factory_list_shares", {"ignored": 1}, {"type": "list_factory_shares"}),
            ("factory_accept_share", {"link": "korvel-share://planted-invite-8", "label": "l",
                                      "nodeId": None, "requestId": "r"},
             {"type": "accept_factory_share", "link": "korvel-share://planted-invite-8",
              "label": "l", "node_id": None, "request_id": "r"}),
            ("factory_update_share", {"shareId": ID.upper(), "accountIds": [], "projectIds": [ID],
                                      "partnerUsers": [], "requestId": "r"},
             {"type": "update_factory_share", "share_id": ID, "account_ids": [],
              "project_ids": [ID], "partner_users": [], "request_id": "r"}),
            ("factory_revoke_share", {"shareId": ID, "requestId": "r"},
             {"type": "revoke_factory_share", "share_id": ID, "request_id": "r"}),
        ])
        self.assertNotIn("planted-invite-8", self.log_text())

    def test_factory_refusals_send_nothing(self):
        self.check_refusals([
            ("factory_move_card", {"cardId": ID, "column": "doing", "rank": "a",
                                   "requestId": "r"},
             "invalid args `column` for command `factory_move_card`"),
            ("factory_move_card", {"cardId": ID, "column": "done", "rank": 1, "requestId": "r"},
             "invalid args `rank` for command `factory_move_card`"),
            ("factory_set_check_result", {"cardId": ID, "checkId": NODE, "passed": True,
                                          "requestId": "r"},
             "invalid args `note` for command `factory_set_check_result`"),
            ("factory_update_share", {"shareId": ID, "accountIds": [], "projectIds": [],
                                      "requestId": "r"},
             "invalid args `partnerUsers` for command `factory_update_share`"),
            ("factory_accept_share", {"link": "l", "label": "l", "nodeId": "n1",
                                      "requestId": "r"},
             "invalid args `nodeId` for command `factory_accept_share`"),
            ("factory_create_share", {"name": "n", "label": "l", "accountIds": [],
                                      "projectIds": [], "partnerUsers": [], "expiresSecs": -1,
                                      "requestId": "r"},
             "invalid args `expiresSecs` for command `factory_create_share`"),
        ])

    def test_feature_usage_and_openrouter_senders(self):
        self.check_table([
            ("set_cluster_feature_config", {"earlyAccess": True, "overrides": {"b": True,
                                                                             "a": False}},
             {"type": "set_cluster_feature_config", "early_access": True,
              "overrides": {"a": False, "b": True}}),
            ("get_usage_stats", {"from": 9, "to": -1, "granularity": "five_minutes",
                                 "requestId": "u"},
             {"type": "get_usage_stats", "from": 9, "to": -1, "granularity": "five_minutes",
              "request_id": "u"}),
            ("set_openrouter_settings", {}, {"type": "set_open_router_settings",
                                             "api_key": None}),
            ("set_openrouter_settings", {"apiKey": "or-planted-2"},
             {"type": "set_open_router_settings", "api_key": "or-planted-2"}),
            ("get_openrouter_settings", {}, {"type": "get_open_router_settings"}),
        ])
        self.assertNotIn("or-planted-2", self.log_text())
        self.assertNotIn("ok", self.app.call("get_usage_stats", {"from": 1.5, "to": 2,
                                                                 "granularity": "day",
                                                                 "requestId": "u"}))

    def test_without_a_node_the_arguments_are_still_judged_first(self):
        self.assertEqual(self.app.call("ssh_list", {})["err"], "not connected to daemon")
        self.assertTrue(self.app.call("ssh_delete", {"id": "x"})["err"].startswith("invalid id: "))


if __name__ == "__main__":
    unittest.main()
