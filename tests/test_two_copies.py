"""Two copies of the program on one state, as when the start-at-login
-watch and the window run at once: their passes take turns, and each match
reaches the service once."""

import json

import harness
from harness import sv_text
from service import matches_answer
from test_upload import KEY, ServiceTest, matches


class TwoCopiesTest(ServiceTest):
    def slow_service(self, seconds):
        def answer(req):
            if req.method == "POST" and req.path == "/v1/matches":
                ans = matches_answer(req.body)
                ans["delay"] = seconds
                return ans
            return None
        self.svc.handler = answer
        self.addCleanup(setattr, self.svc, "handler", None)

    def saved_ids(self):
        with open(self.state_file(), encoding="utf-8") as f:
            return set(json.load(f)["uploaded"])

    def sent_ids(self):
        return [m["matchId"] for r in self.svc.requests for m in r.json()["matches"]]

    def test_started_together_each_match_is_sent_once(self):
        # Two batches of 2 s each: the second copy waits long enough to say so.
        self.slow_service(2.0)
        self.account_file("ACC", sv_text(matches("m", 300)))
        cfg = self.hp(self.config(api_url=self.svc.url, api_key=KEY, wow_dir=self.hp(self.game)))
        a = self.start_program("-once", "-config", cfg)
        b = self.start_program("-once", "-config", cfg)
        wait = 90 if harness.WINE else 30
        self.assertEqual(a.wait_exit(wait), 0, a)
        self.assertEqual(b.wait_exit(wait), 0, b)
        sent = self.sent_ids()
        self.assertEqual(len(sent), 300, sent)
        self.assertEqual(len(set(sent)), 300)
        self.assertEqual(self.saved_ids(), set("m%d" % i for i in range(300)))
        # One copy sent everything; the other waited, then found nothing new.
        outs = sorted([a.out, b.out], key=len)
        self.assertIn("waiting: another copy of the uploader is syncing", outs[0])
        self.assertIn("ACC: 300 match(es) in file " + harness.EM +
                      " 300 already uploaded, 0 new", outs[0])
        self.assertIn("  uploaded 300 match(es)", outs[1])

    def test_a_killed_copy_does_not_block_the_next_pass(self):
        self.slow_service(30.0)
        self.account_file("ACC", sv_text(matches("m", 3)))
        cfg = self.hp(self.config(api_url=self.svc.url, api_key=KEY, wow_dir=self.hp(self.game)))
        stuck = self.start_program("-once", "-config", cfg)
        self.svc.wait_for_requests(1, timeout=30)
        stuck.stop()  # killed while it holds the lock, in the middle of a pass
        self.svc.handler = None
        r = self.run_program("-once", "-config", cfg, timeout=60)
        self.assertEqual(r.code, 0, r)
        self.assertNotIn("waiting:", r.out)
        self.assertIn("  uploaded 3 match(es)", r.out)
        self.assertEqual(self.saved_ids(), {"m0", "m1", "m2"})
