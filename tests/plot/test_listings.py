"""The listing readers against listings wirax wrote for the examples, and the deck geometry."""
import unittest

import support
from wiraxplot import deck, listings


class GeometryListing(unittest.TestCase):
    def test_segment_rows_where_angle_and_radius_touch(self):
        g = listings.parse_geometry(support.read("yagi3", "GEOMETRY.WAM"))
        self.assertEqual(len(g["segments"]), 33)
        first, last = g["segments"][0], g["segments"][-1]
        # "   0.0000.010000": BETA 0.000 and RADIUS 0.010000 share no blank
        self.assertEqual((first["seg"], first["x"], first["length"], first["beta"], first["radius"]),
                         (1, -2.409, 0.4818, 0.0, 0.01))
        self.assertEqual((first["minus"], first["plus"], first["tag"]), (0, 2, 1))
        self.assertEqual((last["seg"], last["z"], last["minus"], last["plus"], last["tag"]),
                         (33, 3.4, 32, 0, 3))
        a, b = listings.segment_ends(first)
        self.assertAlmostEqual(a[0], -2.409 - 0.2409, places=6)
        self.assertAlmostEqual(b[0], -2.409 + 0.2409, places=6)

    def test_power_budget_network_and_connection_points(self):
        lossy = listings.parse_geometry(support.read("loaded-dipole", "GEOMETRY.WAM"))
        self.assertEqual(lossy["power"][0]["efficiency_percent"], 84.55)
        self.assertEqual(lossy["power"][0]["structure_loss"], 2.0393e-03)
        lp = listings.parse_geometry(support.read("logperiodic", "GEOMETRY.WAM"))
        self.assertEqual(lp["passes"], 3)
        self.assertEqual(len(lp["power"]), 3)
        self.assertEqual(len(lp["networks"]), 5)
        net = lp["networks"][0]
        self.assertEqual((net["tag1"], net["seg1"], net["tag2"], net["seg2"]), (1, 4, 2, 11))
        self.assertEqual((net["p1"], net["p2"], net["type"]), (100.0, 0.72, "C D"))
        self.assertEqual(len(lp["connections"]), 6)
        # "3.44717E-03-3.47337E-03": touching current components
        self.assertEqual(lp["connections"][0]["i_im"], -3.47337e-03)
        src = lp["connections"][-1]
        self.assertEqual((src["tag"], src["seg"], src["v_re"], src["z_re"], src["power"]),
                         (6, 39, 1.0, 70.6178, 7.20513e-04))


class PatternResultAndFarField(unittest.TestCase):
    def test_pattern_modes(self):
        cases = [("pattern-mode1", 1, 90, {"theta": 1.0, "power": 0.998843, "db": -0.005},
                  {"theta": 179.0, "power": 0.047047, "db": -13.275}),
                 ("pattern-mode2", 2, 840, {"theta": 2.5, "phi": 90.0, "power": 0.995437, "db": -0.02},
                  {"theta": 177.5, "phi": 270.0, "power": 0.046875, "db": -13.291}),
                 ("pattern-mode3", 3, 36, {"theta": 2.5, "cumulative": 0.188953},
                  {"theta": 177.5, "cumulative": 7.334123})]
        for name, mode, rows, first, last in cases:
            with self.subTest(name):
                p = listings.parse_pattern(support.read(name, "PATTERN.WAM"))
                self.assertEqual(p["mode"], mode)
                self.assertEqual(len(p["blocks"]), 1)
                self.assertEqual(len(p["blocks"][0]), rows)
                self.assertEqual(p["blocks"][0][0], first)
                self.assertEqual(p["blocks"][0][-1], last)

    def test_result_and_farfield_lines(self):
        sweep = listings.parse_results(support.read("yagi6-sweep", "RESULT.WAM"))
        self.assertEqual(len(sweep), 21)
        self.assertEqual((sweep[0]["frequency"], sweep[0]["forward_gain"], sweep[0]["integrated_gain"],
                          sweep[0]["gt"], sweep[0]["impedances"]),
                         (48.0, 9.16, 9.1, -17.778, [complex(18.248, -42.29)]))
        self.assertEqual(sweep[-1]["frequency"], 53.0)
        far = listings.parse_farfield(support.read("helix", "FARFIELD.WAM"))
        self.assertEqual(far[0], {"frequency": 360.0, "theta_share": 40.2698, "theta_phase": 23.72,
                                  "phi_share": 59.7302, "phi_phase": 116.18})
        lp = listings.parse_farfield(support.read("logperiodic", "FARFIELD.WAM"))
        self.assertEqual([r["frequency"] for r in lp], [28.0, 32.0, 36.0])
        self.assertEqual(lp[0]["theta_phase"], -111.14)

    def test_unreadable_fields_name_their_line(self):
        cases = [
            (listings.parse_results, "F=   28.00 G=*******(  6.678)dB E=100.000% G/T= -18.778dB Z=(  70.321  -5.420)",
             "line 1"),
            (listings.parse_pattern, "      Phi        POWER          Db\n      1.00  ************        -0.005",
             "line 2"),
            (listings.parse_pattern, "      1.00      0.998843        -0.005", "line 1"),
            (listings.parse_geometry, "\n\n", "no segment table"),
            (listings.parse_results, "", "no result line"),
        ]
        for parser, text, message in cases:
            with self.subTest(text=text[:40]):
                with self.assertRaises(listings.ListingError) as e:
                    parser(text)
                self.assertIn(message, str(e.exception))


class ScreenLog(unittest.TestCase):
    def test_single_frequency_optimization(self):
        evs = listings.parse_screen_log(support.read("yagi3", "run.log"))
        text = support.read("yagi3", "run.log").splitlines()
        self.assertEqual(sum(e["index"] == 0 for e in evs), sum(line.startswith("  0:") for line in text))
        self.assertEqual(sum(e["index"] == -1 for e in evs), sum(line.startswith(" -1:") for line in text))
        first = evs[0]
        self.assertEqual((first["index"], first["merit"], first["cycle"], first["damping"]),
                         (0, 420.05028, 0, 0.01))
        self.assertEqual(first["passes"][0]["impedances"], [complex(24.484, 2.181)])
        trials = [e for e in evs if e["index"] == -1]
        # 404.65 <= 420.05: accepted; 529.78 then exceeds the new best: rejected
        self.assertEqual((trials[0]["merit"], trials[0]["accepted"]), (404.65255, True))
        self.assertEqual(trials[0]["trial"]["agreement"], 0.733033484)
        self.assertEqual((trials[1]["merit"], trials[1]["accepted"]), (529.78112, False))
        self.assertTrue(all("trial" in t for t in trials))
        # a change too large for its 15 columns is printed as asterisks: the line still ends the trial
        wide = text[:]
        row = next(k for k, line in enumerate(wide) if line.startswith("   416.791344505"))
        wide[row] = " " + "*" * 15 + wide[row][16:]
        again = listings.parse_screen_log("\n".join(wide))
        self.assertEqual(len(again), len(evs))
        self.assertIsNone([e for e in again if e["index"] == -1][0]["trial"]["actual"])

    def test_impedances_on_their_own_line(self):
        evs = listings.parse_screen_log(support.read("two-targets", "run.log"))
        self.assertEqual((evs[0]["index"], evs[0]["merit"], evs[0]["cycle"], evs[0]["damping"]),
                         (0, 469.96208, 0, 0.01))
        self.assertEqual(evs[0]["passes"][0]["impedances"], [complex(73.356, 4.516)] * 2)
        self.assertEqual(evs[2]["passes"][0]["impedances"], [complex(69.26, -14.335)] * 2)
        self.assertEqual((evs[1]["index"], evs[1]["cycle"]), (1, 1))

    def test_three_frequencies_form_one_evaluation(self):
        evs = listings.parse_screen_log(support.read("yagi6-band", "run.log"))
        base = evs[0]
        self.assertEqual(len(base["passes"]), 3)
        self.assertEqual([p["merit"] for p in base["passes"]], [143.76919, 296.48794, base["merit"]])
        self.assertTrue(all(len(e["passes"]) == 3 for e in evs[:-1]))
        self.assertEqual([e["index"] for e in evs[:7]], [0, 1, 2, 3, 4, 5, 6])


class DeckGeometry(unittest.TestCase):
    def test_decks_build_the_listed_segments(self):
        for name in ("yagi3", "logperiodic", "loaded-dipole", "helix", "symmetric-array"):
            with self.subTest(name):
                listed = listings.parse_geometry(support.read(name, "GEOMETRY.WAM"))["segments"]
                built = deck.build_segments(listings.parse_deck(support.read(name, "INPUT.WAM")))
                self.assertEqual([s["tag"] for s in built], [s["tag"] for s in listed])
                for s, b in zip(listed, built):
                    a, _ = listings.segment_ends(s)
                    self.assertLess(max(abs(p - q) for p, q in zip(a, b["start"])), 1e-3)

    def test_output_deck_in_fixed_columns(self):
        cards = listings.parse_deck(support.read("yagi3", "OUTPUT.WAM"), fixed_geometry=True)
        gw = [c for c in cards if c["mn"] == "GW"]
        self.assertEqual(gw[1]["ints"], [2, 11])
        # the optimized lengths and spacing are listed with every digit they need to read back
        self.assertEqual(gw[1]["floats"], [-2.417632926, 0.0, 3.54550804, 2.417632926, 0.0, 3.54550804, 0.01])
        self.assertEqual([c["mn"] for c in cards][-1], "EN")

    def test_output_deck_reflects_the_optimized_bay(self):
        cards = listings.parse_deck(support.read("symmetric-array", "OUTPUT.WAM"), fixed_geometry=True)
        self.assertEqual([c["mn"] for c in cards if c["mn"].startswith("G")], ["GW", "GW", "GX", "GE"])
        built = deck.build_segments(cards)
        self.assertEqual([s["tag"] for s in built], [1] * 11 + [2] * 11 + [11] * 11 + [12] * 11)
        # the copy in the plane y = 0 holds the optimized bay spacing, mirrored
        self.assertEqual({s["start"][1] for s in built[:22]}, {1.880215587})
        self.assertEqual({s["start"][1] for s in built[22:]}, {-1.880215587})

    def test_listed_geometry_cards_whatever_the_width_of_the_reals(self):
        listed = support.read("yagi3", "OUTPUT.WAM").splitlines()
        gw = next(line for line in listed if line.startswith("GW  2"))
        cases = [
            # the program's own line, with reals widened where F10.3 would round them; the same card
            # in plain F10.3 columns; touching negative reals; every field apart, the line too long
            # for its columns
            (gw, [2, 11], [-2.417632926, 0.0, 3.54550804, 2.417632926, 0.0, 3.54550804, 0.01]),
            ("GW  2   11    -2.418     0.000     3.546     2.418     0.000     3.546    0.010",
             [2, 11], [-2.418, 0.0, 3.546, 2.418, 0.0, 3.546, 0.01]),
            ("GW  2   11   -2.4183    0.0000    3.5461    2.4183    0.0000    3.5461   0.0100",
             [2, 11], [-2.4183, 0.0, 3.5461, 2.4183, 0.0, 3.5461, 0.01]),
            ("GW 12  111-12345.678-1000.000    -0.100     1.000 0.100E+01-2.000E-01    0.001",
             [12, 111], [-12345.678, -1000.0, -0.1, 1.0, 1.0, -0.2, 0.001]),
            ("GS  0    0  2.000000     0.000     0.000     0.000     0.000     0.000    0.000",
             [0, 0], [2.0] + [0.0] * 6),
            ("GS  0    0     0.500", [0, 0], [0.5] + [0.0] * 6),
            ("GW 1234 11 -2.417632926 0. 1.5E-7 2.417632926 0. -3.54550804E5 0.01",
             [1234, 11], [-2.417632926, 0.0, 1.5e-7, 2.417632926, 0.0, -3.54550804e5, 0.01]),
        ]
        for line, ints, floats in cases:
            with self.subTest(line):
                card = listings.parse_deck(line + "\nEN\n", fixed_geometry=True)[0]
                self.assertEqual(card["ints"], ints)
                self.assertEqual(card["floats"], floats)
        bad = [
            (gw[:20] + "**********" + gw[30:], "asterisks"),
            (gw[:-10], "holds 6 reals, not 7"),
            (gw[:20] + "    x.1234" + gw[30:], "'x' is not a number"),
        ]
        for line, message in bad:
            with self.subTest(line):
                with self.assertRaises(listings.ListingError) as caught:
                    listings.parse_deck(line + "\n", fixed_geometry=True)
                self.assertIn(message, str(caught.exception))

    def test_copy_cards(self):
        wire = "GW 1 2 0.5 0 0.1 0.5 0 1.1 0.001\n"
        cases = [
            # mirror in y = 0 then x = 0, tag increment 10: tags 1, 11, then 21, 31
            ("GW 1 1 1 1 0 1 1 1 0.001\nGX 10 110\nGE 0\n", [1, 11, 21, 31],
             [(1, 1, 0), (1, -1, 0), (-1, 1, 0), (-1, -1, 0)]),
            # any digit other than 0 asks for its plane, as the program reads the code
            ("GW 1 1 1 1 0 1 1 1 0.001\nGX 10 200\nGE 0\n", [1, 11], [(1, 1, 0), (-1, 1, 0)]),
            # four sections turned by 90 degrees about z
            ("GW 1 1 1 0 0 2 0 0 0.001\nGR 1 4\nGE 0\n", [1, 2, 3, 4],
             [(1, 0, 0), (0, 1, 0), (-1, 0, 0), (0, -1, 0)]),
            # two copies shifted along z
            ("GW 1 1 0 0 0 1 0 0 0.001\nGM 1 2 0 0 0 0 0 1 0\nGE 0\n", [1, 2, 3],
             [(0, 0, 0), (0, 0, 1), (0, 0, 2)]),
            # the whole structure turned 90 degrees about x in place, then scaled by 2
            (wire + "GM 0 0 90 0 0 0 0 0 0\nGS 0 0 2\nGE 0\n", [1, 1],
             [(1.0, -0.2, 0.0), (1.0, -1.2, 0.0)]),
        ]
        for text, tags, starts in cases:
            with self.subTest(text.splitlines()[1]):
                segs = deck.build_segments(listings.parse_deck(text))
                self.assertEqual([s["tag"] for s in segs], tags)
                for s, want in zip(segs, starts):
                    for got, w in zip(s["start"], want):
                        self.assertAlmostEqual(got, w, places=9)

    def test_helix_turns(self):
        cases = [  # (GH card, start of segment 1, start of segment 9)
            ("GH 1 16 1 2 0.5 0.5 0.5 0.5 0.001", (0.5, 0, 0), (0.5, 0, 1)),
            ("GH 1 16 1 -2 0.5 0.5 0.5 0.5 0.001", (0, 0.5, 0), (0, 0.5, 1)),
            # tapered: x radius 1 -> 0.5, y radius 0 -> 0.5 (ry1 = 0 stands for rx1)
            ("GH 1 16 1 2 1 0 0.5 0 0.001", (1, 0, 0), (0.75, 0, 1)),
        ]
        for card, first, ninth in cases:
            with self.subTest(card):
                segs = deck.build_segments(listings.parse_deck(card + "\nGE 0\n"))
                self.assertEqual(len(segs), 16)
                for got, want in ((segs[0]["start"], first), (segs[8]["start"], ninth)):
                    for g, w in zip(got, want):
                        self.assertAlmostEqual(g, w, places=9)
                self.assertEqual(segs[3]["end"], segs[4]["start"])
        # the tapered spiral a quarter and a half turn up: radii interpolated along z
        segs = deck.build_segments(listings.parse_deck("GH 1 16 1 2 1 0 0.5 0 0.001\nGE 0\n"))
        for got, want in ((segs[2]["start"], (0, 0.0625, 0.25)), (segs[4]["start"], (-0.875, 0, 0.5))):
            for g, w in zip(got, want):
                self.assertAlmostEqual(g, w, places=9)

    def test_deck_fields_read_as_the_program_reads_them(self):
        good = [
            ("GW 7. +3 0 0 0 1 0 0 .001", [7, 3], [0, 0, 0, 1, 0, 0, 0.001]),
            ("GW\t1\t2,0,0,0 1.5D2 0 0 .001", [1, 2], [0, 0, 0, 150.0, 0, 0, 0.001]),
            ("GW -2147483648 2147483647", [-2147483648, 2147483647], [0.0] * 7),
        ]
        for line, ints, floats in good:
            with self.subTest(line):
                card = listings.parse_deck(line + "\n")[0]
                self.assertEqual((card["ints"], card["floats"]), (ints, floats))
        bad = [("1E400", "is not an integer"), ("inf", "is not an integer"), ("nan", "is not an integer"),
               ("7.5", "is not an integer"), ("2147483648", "beyond"), ("9" * 5000, "beyond")]
        for field, message in bad:
            for text, fixed in (("CE\nGW 1 " + field + " 0 0 0 1 0 0 .001\n", False),
                                ("CE\nGW 1 " + field + " 0. 0. 0. 1. 0. 0. .001\n", True),
                                ("CE\nGW 1 1 0 0 0 1 0 0 .001\nGE 0\nEX 0 " + field + " 1 0 1 0\n", False)):
                with self.subTest(field=field[:12], fixed=fixed, card=text.splitlines()[-1][:2]):
                    with self.assertRaises(listings.ListingError) as caught:
                        listings.parse_deck(text, fixed_geometry=fixed)
                    self.assertIn(message, str(caught.exception))
                    self.assertTrue(str(caught.exception).startswith("line "), str(caught.exception))

    def test_geometry_the_program_refuses_is_not_drawn(self):
        big = 2 ** 31 - 1
        wire = "GW 1 600 0 0 0 1 0 0 .001\n"
        refused = [
            ("GW 1 1201 0 0 0 1 0 0 .001\n", "line 1: GW makes 1201 segments, more than the 1200"),
            (wire + "GW 2 601 0 0 1 1 0 1 .001\n", "line 2: GW makes 1201 segments, more than"),
            (f"GW 1 {big} 0 0 0 1 0 0 .001\n", f"{big} segments, more than"),
            (f"GA 1 {big} 1 0 90 .001\n", f"{big} segments, more than"),
            (f"GH 1 {big} 1 2 .5 .5 .5 .5 .001\n", f"{big} segments, more than"),
            (wire + "GX 0 101\n", "line 2: GX makes 2400 segments, more than"),
            (wire + f"GR 1 {big}\n", f"GR makes {600 * big} segments, more than"),
            ("GW 1 100 0 0 0 1 0 0 .001\n" + f"GM 1 {big} 0 0 0 0 0 1 0\n",
             "GM makes 1300 segments, more than"),
            # a taper without height has no winding to draw (the program refuses it at GE)
            ("GH 1 4 1 0 1 1 2 2 .001\n", "line 1: a tapered helix (GH) of length 0"),
            ("GH 1 4 1E-300 1E10 1 1 1 1 .001\n", "line 1: GH gives no finite geometry"),
            ("GW 1 4 0 0 0 1E308 0 0 .001\nGS 0 0 1E10\n", "line 3: the geometry at GE is not finite"),
        ]
        for text, message in refused:
            with self.subTest(text.splitlines()[-1]):
                with self.assertRaises(deck.NotDrawable) as caught:
                    deck.build_segments(listings.parse_deck(text + "GE 0\n"))
                self.assertIn(message, str(caught.exception))
        accepted = [
            (wire + "GX 0 10\n", 1200),
            ("GW 1 300 0 0 1 1 0 1 .001\nGR 1 4\n", 1200),
            # copies of nothing are nothing, however many; a negative count copies nothing either
            (f"GM 1 {big} 0 0 0 0 0 1 0\nGR 1 {big}\n", 0),
            ("GW 1 3 0 0 0 1 0 0 .001\nGM 1 -5 0 0 0 0 0 1 0\n", 3),
        ]
        for text, count in accepted:
            with self.subTest(text.splitlines()[-1]):
                self.assertEqual(len(deck.build_segments(listings.parse_deck(text + "GE 0\n"))), count)

    def test_load_ranges(self):
        tags = [1] * 5 + [2] * 5
        big = 2 ** 31 - 1
        cases = [
            ("LD 0 0 4 0", [4]),  # a last segment of 0 stands for the first
            ("LD 0 2 3 0", [8]),
            ("LD 0 2 0 0", [6, 7, 8, 9, 10]),
            ("LD 0 0 0 0", list(range(1, 11))),
            (f"LD 0 0 9 {big}", [9, 10]),
            (f"LD 0 0 -{big} 2", [1, 2]),
            (f"LD 0 1 4 {big}", [4, 5]),
        ]
        for card, lumped in cases:
            with self.subTest(card):
                marks = deck.feed_points(listings.parse_deck(card + "\n"), tags)
                self.assertEqual(marks["lumped_loads"], lumped)

    def test_sources_loads_and_lines(self):
        listed = listings.parse_geometry(support.read("loaded-dipole", "GEOMETRY.WAM"))["segments"]
        marks = deck.feed_points(listings.parse_deck(support.read("loaded-dipole", "INPUT.WAM")),
                                 [s["tag"] for s in listed])
        self.assertEqual(marks["sources"], [11])
        self.assertEqual(marks["lumped_loads"], [6, 16])
        self.assertEqual(len(marks["distributed_loads"]), 19)
        listed = listings.parse_geometry(support.read("logperiodic", "GEOMETRY.WAM"))["segments"]
        marks = deck.feed_points(listings.parse_deck(support.read("logperiodic", "INPUT.WAM")),
                                 [s["tag"] for s in listed])
        self.assertEqual(marks["sources"], [39])
        self.assertEqual(marks["lines"][0], ("TL", 4, 11))


if __name__ == "__main__":
    unittest.main()
