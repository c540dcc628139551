"""Finding the SavedVariables files: wow_dir, the executable's location."""

import os
import shutil

import harness
from harness import EM, ProgramTest, match_lua, sv_text

LONG_MESSAGE = (
    "error: no Fraymark.lua found " + EM + " place the uploader anywhere inside your WoW folder "
    "(e.g. Interface\\Addons\\Fraymark\\uploader\\), or set wow_dir in config.json; also make "
    "sure the addon has recorded a match and you've /reload-ed since\n")


class DiscoveryTest(ProgramTest):
    def dump_lines(self, *args, **kw):
        r = self.run_program("-dump", *args, **kw)
        self.assertEqual(r.code, 0, r)
        return r, [l for l in r.err.split("\n") if l]

    def test_accounts_in_byte_order_and_exact_names(self):
        self.account_file("a", sv_text(match_lua("m-a")))
        self.account_file("B", sv_text(match_lua("m-b")))
        # Wrong case, backup copy, plain file: nothing from these.
        self.write(os.path.join(self.game, "_retail_", "WTF", "Account", "C", "SavedVariables", "fraymark.lua"), "x")
        self.write(os.path.join(self.game, "_retail_", "WTF", "Account", "D", "SavedVariables", "Fraymark.lua.bak"), "x")
        self.write(os.path.join(self.game, "_retail_", "WTF", "Account", "plain.txt"), "x")
        cfg = self.config(wow_dir=self.hp(self.game))
        r, lines = self.dump_lines("-config", self.hp(cfg))
        sep = "\\" if self.hp("/") != "/" else "/"
        base = self.hp(os.path.join(self.game, "_retail_", "WTF", "Account"))
        self.assertEqual(lines, [
            base + sep + "B" + sep + "SavedVariables" + sep + "Fraymark.lua: 1 match(es)",
            base + sep + "a" + sep + "SavedVariables" + sep + "Fraymark.lua: 1 match(es)",
        ])
        self.assertLess(r.out.index("m-b"), r.out.index("m-a"))

    def test_wow_dir_forms_give_the_same_clean_paths(self):
        self.account_file("ACC", sv_text(match_lua("m-1")))
        clean = self.hp(self.game)
        seps = "\\" if clean.startswith("Z:") else "/"
        variants = [clean + seps, clean + seps + seps + "." + seps]
        if seps == "\\":
            variants.append(clean.replace("\\", "/"))
        outputs = set()
        for v in variants:
            cfg = self.config(wow_dir=v)
            _, lines = self.dump_lines("-config", self.hp(cfg))
            outputs.add(tuple(lines))
        self.assertEqual(len(outputs), 1, outputs)
        self.assertTrue(list(outputs)[0][0].startswith(clean + seps + "_retail_"), outputs)

    def test_wow_dir_without_retail_is_an_error_even_if_exe_would_find(self):
        self.account_file("ACC", sv_text(match_lua("m-1")))
        exe = self.place_exe(os.path.join(self.game, "_retail_", "Interface", "AddOns", "Fraymark", "uploader"))
        retail = os.path.join(self.game, "_retail_")
        cfg = self.config(wow_dir=self.hp(retail))
        r = self.run_program("-dump", "-config", self.hp(cfg), exe=exe)
        self.assertEqual(r.code, 1, r)
        quoted = self.hp(retail).replace("\\", "\\\\")
        self.assertEqual(r.err, 'error: no Fraymark.lua under wow_dir="%s"; has the addon recorded a match '
                         'and the game been reloaded?\n' % quoted)

    def test_exe_inside_addon_folder_finds_retail_by_plain_form(self):
        self.account_file("ACC", sv_text(match_lua("m-1")))
        exe = self.place_exe(os.path.join(self.game, "_retail_", "Interface", "Addons", "Fraymark", "uploader"))
        r, lines = self.dump_lines(exe=exe)
        self.assertEqual(len(lines), 1)
        self.assertIn("ACC", lines[0])

    def test_exe_in_game_folder_and_in_retail_folder(self):
        self.account_file("ACC", sv_text(match_lua("m-1")))
        for folder in (self.game, os.path.join(self.game, "_retail_")):
            with self.subTest(folder=folder):
                exe = self.place_exe(folder)
                _, lines = self.dump_lines(exe=exe)
                self.assertEqual(len(lines), 1)

    def test_nearest_folder_wins(self):
        # A plain-form game layout right beside the exe wins over the real
        # game folder further up.
        self.account_file("FAR", sv_text(match_lua("m-far")))
        near = os.path.join(self.game, "_retail_", "Interface", "tools")
        self.account_file("NEAR", sv_text(match_lua("m-near")), retail=False, base=near)
        exe = self.place_exe(near)
        _, lines = self.dump_lines(exe=exe)
        self.assertEqual(len(lines), 1)
        self.assertIn("NEAR", lines[0])

    def test_exe_too_deep_is_not_found(self):
        self.account_file("ACC", sv_text(match_lua("m-1")))
        deep = os.path.join(self.game, *["d%d" % i for i in range(8)])
        exe = self.place_exe(deep)
        r = self.run_program("-dump", exe=exe)
        self.assertEqual(r.code, 1, r)
        self.assertEqual(r.err, LONG_MESSAGE)
        # Seven folders deep is the last that still finds it.
        exe = self.place_exe(os.path.join(self.game, *["d%d" % i for i in range(7)]))
        self.dump_lines(exe=exe)

    def test_non_ascii_account_folder(self):
        self.account_file("Ünïcødé", sv_text(match_lua("m-1")))
        cfg = self.config(wow_dir=self.hp(self.game))
        _, lines = self.dump_lines("-config", self.hp(cfg))
        self.assertIn("Ünïcødé", lines[0])


class DefaultFolderTest(ProgramTest):
    """The usual game folders, tried when nothing else finds a file."""

    def setUp(self):
        super().setUp()
        if harness.WINE:
            self.skipTest("the Linux prefixes; the Windows folders are in the unit tests")

    def test_first_prefix_in_order_wins(self):
        pf86 = os.path.join("drive_c", "Program Files (x86)", "World of Warcraft")
        steam = os.path.join(self.tmp, ".local", "share", "Steam", "steamapps", "compatdata")
        self.account_file("P2", sv_text(match_lua("m-2")), base=os.path.join(steam, "200", "pfx", pf86))
        self.account_file("P1", sv_text(match_lua("m-1")), base=os.path.join(steam, "100", "pfx", pf86))
        _, lines = self.dump_lines()
        self.assertEqual(len(lines), 1)
        self.assertIn("/compatdata/100/", lines[0])
        self.account_file("LUTRIS", sv_text(match_lua("m-l")),
                          base=os.path.join(self.tmp, "Games", "battlenet", pf86))
        _, lines = self.dump_lines()
        self.assertIn("LUTRIS", lines[0])
        self.account_file("WINE", sv_text(match_lua("m-w")), base=os.path.join(self.tmp, ".wine", pf86))
        _, lines = self.dump_lines()
        self.assertIn("WINE", lines[0])

    dump_lines = DiscoveryTest.dump_lines


class RecordedFolderTest(ProgramTest):
    """The folder the installer recorded in a Wine prefix's registry, on Linux."""

    SYSTEM_REG = (
        'WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n'
        '[Software\\\\Wow6432Node\\\\Blizzard Entertainment\\\\World of Warcraft] 1797512752\n'
        '#time=1dd8e27585c2262\n"InstallPath"="D:\\\\Games\\\\World of Warcraft\\\\_retail_\\\\"\n\n')

    def setUp(self):
        super().setUp()
        if harness.WINE:
            self.skipTest("the Wine prefixes of Linux; the Windows registry is in the unit tests")

    def test_game_on_another_drive_of_a_lutris_prefix(self):
        prefix = os.path.join(self.tmp, "Games", "my wow")
        self.write(os.path.join(self.tmp, ".local", "share", "lutris", "games", "wow-1.yml"),
                   "game:\n  exe: x.exe\n  prefix: ~/Games/my wow\nname: World of Warcraft\n")
        self.write(os.path.join(prefix, "system.reg"), self.SYSTEM_REG)
        drive_d = os.path.join(self.tmp, "disk2")
        self.account_file("ACC", sv_text(match_lua("m-1")),
                          base=os.path.join(drive_d, "Games", "World of Warcraft"))
        os.makedirs(os.path.join(prefix, "dosdevices"))
        os.symlink(drive_d, os.path.join(prefix, "dosdevices", "d:"))
        _, lines = self.dump_lines()
        self.assertEqual(lines, [
            prefix + "/dosdevices/d:/Games/World of Warcraft/_retail_/WTF/Account/ACC/"
            "SavedVariables/Fraymark.lua: 1 match(es)"])
        # A usual folder still wins; a wrong wow_dir still gives its own error.
        pf86 = os.path.join("drive_c", "Program Files (x86)", "World of Warcraft")
        self.account_file("DEFAULT", sv_text(match_lua("m-2")), base=os.path.join(self.tmp, ".wine", pf86))
        _, lines = self.dump_lines()
        self.assertIn("/.wine/", lines[0])
        cfg = self.config(wow_dir=os.path.join(self.tmp, "nowhere"))
        r = self.run_program("-dump", "-config", cfg)
        self.assertEqual(r.code, 1, r)
        self.assertIn("no Fraymark.lua under wow_dir=", r.err)

    def test_nothing_recorded_keeps_the_long_message(self):
        self.write(os.path.join(self.tmp, ".wine", "system.reg"),
                   self.SYSTEM_REG.replace("InstallPath", "Other"))
        r = self.run_program("-dump")
        self.assertEqual(r.code, 1, r)
        self.assertEqual(r.err, LONG_MESSAGE)

    dump_lines = DiscoveryTest.dump_lines


class WindowsDefaultFolderTest(ProgramTest):
    """Under Wine, C: is a folder of the prefix: the defaults can be real."""

    def setUp(self):
        super().setUp()
        if not harness.WINE:
            self.skipTest("the Windows default folders")
        self.drive_c = os.path.join(harness.WINEPREFIX, "drive_c")
        self.made = []

    def tearDown(self):
        for d in self.made:
            shutil.rmtree(d, ignore_errors=True)
        super().tearDown()

    def game_at(self, folder, account):
        base = os.path.join(self.drive_c, folder)
        self.made.append(base)
        self.account_file(account, sv_text(match_lua("m-" + account)), base=base)

    def test_earlier_default_wins(self):
        self.game_at("World of Warcraft", "THIRD")
        r = self.run_program("-dump")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, "C:\\World of Warcraft\\_retail_\\WTF\\Account\\THIRD\\SavedVariables\\Fraymark.lua: 1 match(es)\n")
        self.game_at(os.path.join("Program Files", "World of Warcraft"), "SECOND")
        r = self.run_program("-dump")
        self.assertIn("C:\\Program Files\\World of Warcraft\\_retail_\\WTF\\Account\\SECOND\\", r.err)
