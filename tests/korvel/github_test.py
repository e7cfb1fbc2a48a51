#!/usr/bin/env python3
"""`korvel github` against korvel-testnode: the accounts table, account edits, and the GitHub App
of an account; the App's private key read only from a PEM file of at most 1 MiB and sent once in
its request, never printed or logged. Usage: github_test.py KORVEL TESTNODE"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_cli  # noqa: E402

KORVEL = TESTNODE = None
HOST = "90de0000-0000-4000-8000-000000000001"
ACME = "3f2a0000-0000-4000-8000-000000000001"
BROWSE = "b0b00000-0000-4000-8000-000000000002"
CORP = "c0c00000-0000-4000-8000-000000000003"
LONG_NAME = "Acme factory account, 30 chars"


def account(aid, name, purpose, org=None, owner_kind="organization", company_repo=None):
    return {"id": aid, "name": name, "host_node_id": HOST, "standby_node_ids": [],
            "poll_interval_secs": 60, "merge_method": "squash", "pinned": [], "hidden": [],
            "purpose": purpose, "org": org, "owner_kind": owner_kind,
            "company_repo": company_repo}


ACCOUNTS = [account(ACME, LONG_NAME, "factory", "acme", "user"),
            account(BROWSE, "browse", "browse", company_repo="roster"),
            account(CORP, "corp", "both", "corp", company_repo="hq-repo")]


def saved(aid, **auth):
    return {"type": "github_token_saved", "account_id": aid, "auth": auth}


def app(**extra):
    base = {"app_id": 42, "slug": "korvel-acme", "owner": "acme"}
    base.update(extra)
    return base


FIXTURE = {
    "list_github_accounts": [{"type": "github_accounts", "accounts": ACCOUNTS}],
    "save_github_account": [{"type": "github_accounts", "accounts": ["{{request.account}}"]}],
    "check_github_app": [
        {"when": {"account_id": ACME}, "replies": [
            {"type": "github_error", "account_id": BROWSE, "message": "not this one"},
            saved(BROWSE, token_set=False),
            saved(ACME, token_set=True, app=app(installation_id=7))]},
        {"when": {"account_id": BROWSE}, "replies": [saved(BROWSE, token_set=True)]},
        {"replies": [{"type": "github_error", "message": "app check failed"}]}],
    "set_github_app": [saved("{{request.account_id}}", token_set=False, app=app())],
    "copy_github_app": [saved("{{request.account_id}}", token_set=False,
                              app=app(installation_id=7, repositories=12))],
}


class GithubCommands(node_cli.GroupAgainstNode):
    FIXTURE = FIXTURE
    GROUP = ["github"]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dir = tempfile.TemporaryDirectory()
        cls.pem = os.path.join(cls.dir.name, "app.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                        "rsa_keygen_bits:2048", "-out", cls.pem], check=True, timeout=60,
                       capture_output=True)
        with open(cls.pem) as f:
            cls.key = f.read()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.dir.cleanup()

    def file(self, name, data):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_accounts_table(self):
        code, out, err, sent = self.korvel("accounts")
        self.assertEqual(code, 0, err)
        def row(*cells):
            return " ".join(c.ljust(w) for c, w in zip(cells, (38, 24, 10, 24))) + " " + cells[4]
        self.assertEqual(out.splitlines(), [
            row("ID", "NAME", "PURPOSE", "OWNER", "COMPANY"),
            row(ACME, LONG_NAME[:19] + "...", "factory", "acme (user)", "hq"),
            row(BROWSE, "browse", "browse", "-", "-"),
            row(CORP, "corp", "both", "corp", "hq-repo")])
        self.assertEqual(sent, [{"type": "list_github_accounts"}])

    def test_account_edit(self):
        code, out, err, sent = self.korvel("account", "edit", LONG_NAME.upper(), "--name", " New ",
                                           "--company-repo", "roster")
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "Saved New: factory, acme (user), company repository roster\n")
        self.assertEqual(sent[1], {"type": "save_github_account",
                                   "account": dict(ACCOUNTS[0], name="New",
                                                   company_repo="roster")})
        # An empty company repository goes back to the default.
        code, out, _, sent = self.korvel("account", "edit", "corp", "--company-repo", "",
                                         "--owner-kind", " User ")
        self.assertEqual(out, "Saved corp: both, corp (user), company repository hq\n")
        self.assertEqual(sent[1]["account"]["company_repo"], None)
        refusals = [
            (["3f2a"], "name at least one setting to change"),
            (["3f2a", "--name", LONG_NAME], "name at least one setting to change"),
            (["3f2a", "--purpose", "bogus"], "purpose must be one of browse, factory or both, "
                                             "not 'bogus'"),
            (["3f2a", "--company-repo", "acme/roster"],
             "company_repo is a repository name inside the account's organization, without the "
             "owner"),
            (["3f2a", "--company-run-as", "korvel-factory-"],
             "company_run_as is a factory user: korvel-factory or korvel-factory-<name>"),
            (["browse", "--purpose", "factory"],
             "a factory account needs org, the organization or user it works in"),
            (["zzz", "--name", "x"], "no GitHub account matches 'zzz' (see korvel github accounts)"),
            ([" ", "--name", "x"], "'' matches several GitHub accounts: use the id"),
        ]
        for args, message in refusals:
            with self.subTest(args=args):
                code, out, err, sent = self.korvel("account", "edit", *args)
                self.assertEqual((code, out), (1, ""))
                self.assertIn(message, err)
                self.assertEqual([m["type"] for m in sent], ["list_github_accounts"])
        code, out, _, sent = self.korvel("account", "edit", "3f2a", "--company-run-as",
                                         "korvel-factory-a")
        self.assertEqual(code, 0)
        self.assertEqual(sent[1]["account"]["company_run_as"], "korvel-factory-a")

    def test_account_edit_refuses_in_the_update_tools_order(self):
        # A blank name is no change; of several wrong values the purpose is judged first.
        refusals = [
            (["3f2a", "--name", "  ", "--company-run-as", ""],
             "name at least one setting to change"),
            (["3f2a", "--owner-kind", "bogus", "--purpose", "sessions"],
             "purpose must be one of browse, factory or both, not 'sessions'"),
            (["3f2a", "--owner-kind", "bogus", "--company-repo", "a/b"],
             "owner_kind must be one of organization or user, not 'bogus'"),
        ]
        for args, message in refusals:
            with self.subTest(args=args):
                code, out, err, sent = self.korvel("account", "edit", *args)
                self.assertEqual((code, out), (1, ""))
                self.assertIn(f"Error: {message}\n", err)
                self.assertEqual([m["type"] for m in sent], ["list_github_accounts"])

    def test_app_check_waits_for_its_own_account(self):
        cases = [
            (ACME, 0, "GitHub App korvel-acme (id 42), owned by acme\n"
                      "Installed: token OK, ? repositories\n", ""),
            ("browse", 0, "This account uses a personal access token, not a GitHub App.\n", ""),
            ("corp", 1, "", "error: app check failed"),
        ]
        for name, status, out, err_has in cases:
            with self.subTest(name=name):
                code, got, err, sent = self.korvel("app", "check", name)
                self.assertEqual((code, got), (status, out), err)
                self.assertIn(err_has, err)
                self.assertEqual([m["type"] for m in sent],
                                 ["list_github_accounts", "check_github_app"])

    def test_app_set_sends_the_key_file_once_and_never_shows_it(self):
        body = self.key.splitlines()[1]
        code, out, err, sent = self.korvel("app", "set", LONG_NAME, "--app-id", "42",
                                           "--key-file", self.pem,
                                           env=self.node.env(KORVEL_LOG="trace"))
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "GitHub App korvel-acme (id 42), owned by acme\nNot installed yet: "
                              "open https://github.com/apps/korvel-acme/installations/new, pick "
                              "the repositories, then run check\n")
        self.assertEqual(sent, [{"type": "list_github_accounts"},
                                {"type": "set_github_app", "account_id": ACME, "app_id": 42,
                                 "private_key": self.key}])
        self.assertNotIn(body, out + err)
        self.assertNotIn("PRIVATE KEY", out + err)
        # The marker's end may stand inside a longer line.
        inline = "junk -----BEGIN EC PRIVATE KEY-----abc-----END EC PRIVATE KEY-----junk\n"
        _, _, _, sent = self.korvel("app", "set", ACME, "--app-id", "0", "--key-file",
                                    self.file("inline.pem", inline.encode()))
        self.assertEqual((sent[1]["private_key"], sent[1]["app_id"]), (inline, 0))

    def test_app_set_refuses_what_is_not_a_key_file_before_sending(self):
        missing = os.path.join(self.dir.name, "missing.pem")
        big = self.file("big.pem", b"-----BEGIN PRIVATE KEY-----\n" + b"A" * (1 << 20) +
                        b"\n-----END PRIVATE KEY-----\n")
        cases = [
            (ACME, missing, f"could not read the key file {missing}"),
            (ACME, self.file("cert.pem", b"-----BEGIN CERTIFICATE-----\nx\n"),
             "is not a PEM private key file"),
            (ACME, self.file("latin.pem", b"\xff-----END PRIVATE KEY-----\n"),
             "could not read the key file"),
            (ACME, big, f"could not read the key file {big}"),
            (ACME, self.dir.name, "could not read the key file"),
            ("nobody", missing, "no GitHub account matches 'nobody'"),
        ]
        for name, path, message in cases:
            with self.subTest(path=path):
                code, out, err, sent = self.korvel("app", "set", name, "--app-id", "1",
                                                   "--key-file", path)
                self.assertEqual((code, out), (1, ""))
                self.assertIn(message, err)
                self.assertEqual([m["type"] for m in sent], ["list_github_accounts"])
        for app_id in ("-1", "x1", "18446744073709551616"):
            code, _, _, sent = self.korvel("app", "set", ACME, "--app-id", app_id, "--key-file",
                                           self.pem)
            self.assertEqual((code, sent), (2, []))

    def test_app_copy(self):
        for same in ("corp", CORP[:8], CORP):
            code, _, err, sent = self.korvel("app", "copy", "CORP", "--from", same)
            self.assertEqual(code, 1)
            self.assertIn("--from names the same account", err)
            self.assertEqual([m["type"] for m in sent], ["list_github_accounts"])
        code, out, err, sent = self.korvel("app", "copy", "corp", "--from", "3f2a")
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "GitHub App korvel-acme (id 42), owned by acme\n"
                              "Installed, but no token could be minted yet: run check again\n")
        self.assertEqual(sent[1], {"type": "copy_github_app", "account_id": CORP,
                                   "from_account_id": ACME})

    def test_the_groups_need_a_subcommand_and_their_arguments(self):
        for args in ([], ["account"], ["app"], ["acount"], ["app", "set", ACME, "--key-file", "k"],
                     ["app", "copy", ACME]):
            with self.subTest(args=args):
                code, _, _, sent = self.korvel(*args)
                self.assertEqual(code, 2)
                self.assertEqual(sent, [])


class NoAccounts(unittest.TestCase):
    def test_an_empty_list_prints_the_hint_alone(self):
        node = node_cli.Node(TESTNODE, {"list_github_accounts": [{"type": "github_accounts",
                                                                  "accounts": []}]})
        try:
            code, out, err = node_cli.run(KORVEL, node, ["github", "accounts"])
            self.assertEqual((code, out.decode()), (0, "No GitHub accounts. Add one in the app "
                                                       "under Settings > GitHub.\n"), err)
        finally:
            node.close()


if __name__ == "__main__":
    KORVEL, TESTNODE = sys.argv[1], sys.argv[2]
    node_cli.GroupAgainstNode.KORVEL, node_cli.GroupAgainstNode.TESTNODE = KORVEL, TESTNODE
    unittest.main(argv=sys.argv[:1])
