"""-watch end to end: real file changes start sync passes.

The program watches a temporary game folder and uploads to the local test
service (tests/service.py); the tests change the SavedVariables files the
ways a game's save does (rewritten in place, replaced by a rename, the old
file renamed aside) and read the passes from its output as it runs.
"""

import os
import time

import harness
from harness import EM, match_lua, sv_text
from test_upload import KEY, ServiceTest


def wait_s():
    """How long to wait for a line that must come: Wine starts slowly."""
    return 20.0 if harness.WINE else 10.0


QUIET_AFTER_PASS = 3.0  # more than the 2 s debounce: room for a second pass
QUIET_OTHER_NAMES = 4.0
DEBOUNCE = 2.0


def count_line(account, total, known, new):
    return "%s: %d match(es) in file %s %d already uploaded, %d new" % (
        account, total, EM, known, new)


def ids_text(*ids):
    return sv_text("".join(match_lua(i) for i in ids))


def any_line(line):
    return True


class WatchTest(ServiceTest):
    def sv_path(self, account):
        return os.path.join(self.game, "_retail_", "WTF", "Account", account,
                            "SavedVariables", "Fraymark.lua")

    def watching(self, account):
        return "watching " + self.hp(os.path.dirname(self.sv_path(account)))

    def start_watch(self, accounts, *flags):
        """Writes one file per account ({name: [match IDs]}), starts
        -watch and waits until the first pass has uploaded everything and
        every folder is watched. Gives the program and the index of its
        next output line."""
        for account, ids in accounts.items():
            self.account_file(account, ids_text(*ids))
        cfg = self.config(api_url=self.svc.url, api_key=KEY, wow_dir=self.hp(self.game))
        w = self.start_program(*(flags or ("-watch",)), "-config", self.hp(cfg))
        first_pass = []
        for account, ids in accounts.items():
            first_pass.append(count_line(account, len(ids), 0, len(ids)))
            first_pass += ["  new: [%s] schemaVersion=2, 4 bytes ciphertext" % i for i in ids]
            first_pass.append("  uploaded %d match(es)" % len(ids))
        watching = sorted(self.watching(a) for a in accounts)
        end = len(first_pass) + len(watching)
        w.wait_line(any_line, end - 1, wait_s())
        out = w.out
        self.assertEqual(out[:len(first_pass)], first_pass, w)
        # The folders are added in no particular order.
        self.assertEqual(sorted(out[len(first_pass):end]), watching, w)
        self.assertEqual(len(self.svc.requests), len(accounts))
        return w, end

    def expect_one_pass(self, w, start, lines, uploaded_ids, after=None):
        """Waits for the pass that a change started: exactly `lines` from
        output line `start` on, one upload of `uploaded_ids`, and nothing
        more for longer than the debounce. `after` is the time of the last
        write: the pass must not begin before the debounce has passed."""
        before = len(self.svc.requests)
        first = w.wait_line(lines[0], start, wait_s())
        last = w.wait_line(lines[-1], first, wait_s())
        self.assertEqual(w.out[start:last + 1], lines, w)
        if after is not None:
            waited = w.timed_lines()[first][0] - after
            self.assertGreaterEqual(waited, DEBOUNCE - 0.1, w)
        w.assert_no_line(any_line, last + 1, QUIET_AFTER_PASS)
        reqs = self.svc.requests
        self.assertEqual(len(reqs) - before, 1, reqs)
        self.assertEqual([m["matchId"] for m in reqs[-1].json()["matches"]], uploaded_ids)
        return last + 1

    def finish(self, w):
        self.assertEqual(w.proc.poll(), None, w)  # still watching
        self.assertEqual(w.err, [], w)
        self.assertNotIn(KEY, "\n".join(w.out))

    def rewrite_in_place(self, path, text):
        """Writes the file over its old contents (same file), in two
        pieces, as a slow writer does."""
        data = text.encode("utf-8")
        with open(path, "r+b") as f:
            f.truncate(0)
            f.write(data[:len(data) // 2])
            f.flush()
            time.sleep(0.05)
            f.write(data[len(data) // 2:])

    def test_burst_of_writes_in_place_starts_one_pass(self):
        w, next_line = self.start_watch({"ACC": ["m0"]})
        path = self.sv_path("ACC")
        inode = os.stat(path).st_ino
        # Four rewrites within a second; a pass started by an early one
        # would count two matches, not three.
        texts = [ids_text("m0", "m1")] * 3 + [ids_text("m0", "m1", "m2")]
        for i, text in enumerate(texts):
            if i:
                time.sleep(0.25)
            self.rewrite_in_place(path, text)
        last_write = time.monotonic()
        self.assertEqual(os.stat(path).st_ino, inode)
        self.expect_one_pass(w, next_line, [
            count_line("ACC", 3, 1, 2),
            "  new: [m1] schemaVersion=2, 4 bytes ciphertext",
            "  new: [m2] schemaVersion=2, 4 bytes ciphertext",
            "  uploaded 2 match(es)",
        ], ["m1", "m2"], after=last_write)
        self.finish(w)

    def test_file_replaced_starts_one_pass(self):
        w, next_line = self.start_watch({"ACC": ["m0"]})
        path = self.sv_path("ACC")

        def rename_over(text):
            self.write(path + ".tmp", text)
            os.replace(path + ".tmp", path)

        def old_aside_new_written(text):
            os.replace(path, path + ".bak")
            self.write(path, text)

        ids = ["m0"]
        for replace in (rename_over, old_aside_new_written):
            with self.subTest(replace.__name__):
                inode = os.stat(path).st_ino
                ids.append("m%d" % len(ids))
                replace(ids_text(*ids))
                last_write = time.monotonic()
                self.assertNotEqual(os.stat(path).st_ino, inode)
                next_line = self.expect_one_pass(w, next_line, [
                    count_line("ACC", len(ids), len(ids) - 1, 1),
                    "  new: [%s] schemaVersion=2, 4 bytes ciphertext" % ids[-1],
                    "  uploaded 1 match(es)",
                ], [ids[-1]], after=last_write)
        self.finish(w)

    def test_other_names_and_removal_start_nothing(self):
        w, next_line = self.start_watch({"ACC": ["m0"]})
        path = self.sv_path("ACC")
        folder = os.path.dirname(path)
        self.write(path + ".bak", ids_text("m0", "b1"))
        self.write(os.path.join(folder, "OtherAddon.lua"), "OtherAddonDB = {}\n")
        self.write(os.path.join(folder, "Fraymark.lua.tmp"), ids_text("m0", "t1"))
        os.remove(path)  # a removal alone counts for nothing either
        w.assert_no_line(any_line, next_line, QUIET_OTHER_NAMES)
        self.assertEqual(len(self.svc.requests), 1)
        # The watcher is still alive: the file written back starts a pass.
        self.write(path, ids_text("m0", "m1"))
        self.expect_one_pass(w, next_line, [
            count_line("ACC", 2, 1, 1),
            "  new: [m1] schemaVersion=2, 4 bytes ciphertext",
            "  uploaded 1 match(es)",
        ], ["m1"])
        self.finish(w)

    def test_two_accounts_second_folder_syncs(self):
        # -once beside -watch changes nothing: the program watches.
        w, next_line = self.start_watch({"ACC": ["a0"], "BCC": ["b0"]}, "-once", "-watch")
        self.rewrite_in_place(self.sv_path("BCC"), ids_text("b0", "b1"))
        self.expect_one_pass(w, next_line, [
            count_line("ACC", 1, 1, 0),
            count_line("BCC", 2, 1, 1),
            "  new: [b1] schemaVersion=2, 4 bytes ciphertext",
            "  uploaded 1 match(es)",
        ], ["b1"])
        self.finish(w)

    def test_watch_without_api_url_is_fatal(self):
        self.account_file("ACC", ids_text("m0"))
        cfg = self.config(wow_dir=self.hp(self.game))
        r = self.run_program("-watch", "-config", self.hp(cfg), timeout=60)
        self.assertEqual(r.code, 1, r)
        self.assertEqual(r.err, "error: api_url must be set in config.json for uploading\n")
        self.assertEqual(r.out, "")
        self.assertEqual(self.svc.requests, [])
