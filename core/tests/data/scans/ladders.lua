-- Price ladders: which are kept, cut or dropped.
QuillhavenDB = {
	["scans"] = {
		["gm12-Alliance"] = {
			["time"] = 1741600000,
			["total"] = 400,
			["items"] = {
				[123] = { ["minUnit"] = 50, ["quantity"] = 7, ["listings"] = 2, ["median"] = 60, ["avgUnit"] = 55,
					["ladder"] = { 50, 3, 70, 4 } },
				-- a value below 0.5: the whole ladder goes
				[124] = { ["minUnit"] = 10, ["quantity"] = 3, ["listings"] = 2, ["median"] = 10, ["avgUnit"] = 10,
					["ladder"] = { 10, 2, 0.4, 1 } },
				-- odd length: dropped
				[125] = { ["minUnit"] = 10, ["quantity"] = 3, ["listings"] = 2, ["median"] = 10, ["avgUnit"] = 10,
					["ladder"] = { 10, 2, 30 } },
				-- 90 values: cut to the first 80
				[126] = { ["minUnit"] = 1, ["quantity"] = 90, ["listings"] = 45, ["median"] = 2, ["avgUnit"] = 2,
					["ladder"] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90 } },
				-- the third index is missing: the ladder ends after two values
				[127] = { ["minUnit"] = 5, ["quantity"] = 1, ["listings"] = 1, ["median"] = 5, ["avgUnit"] = 5,
					["ladder"] = { [1] = 5.5, [2] = 0.5, [4] = 9, [5] = 9 } },
				-- a string, an infinity, an empty ladder, no table: no ladder, the row stays
				[128] = { ["minUnit"] = 5, ["quantity"] = 1, ["listings"] = 1, ["median"] = 5, ["avgUnit"] = 5,
					["ladder"] = { 5, "1" } },
				[129] = { ["minUnit"] = 5, ["quantity"] = 1, ["listings"] = 1, ["median"] = 5, ["avgUnit"] = 5,
					["ladder"] = { 5, inf } },
				[130] = { ["minUnit"] = 5, ["quantity"] = 1, ["listings"] = 1, ["median"] = 5, ["avgUnit"] = 5,
					["ladder"] = {} },
				[131] = { ["minUnit"] = 5, ["quantity"] = 1, ["listings"] = 1, ["median"] = 5, ["avgUnit"] = 5,
					["ladder"] = "5,1" },
				-- values are rounded halves away from zero and saturated
				[132] = { ["minUnit"] = 5, ["quantity"] = 1, ["listings"] = 1, ["median"] = 5, ["avgUnit"] = 5,
					["ladder"] = { 1e19, 2.5 } },
				-- the same id again: the first row stays, the ladder of the last one that had one goes with it
				[140] = { ["minUnit"] = 1, ["quantity"] = 1, ["listings"] = 1, ["median"] = 1, ["avgUnit"] = 1,
					["ladder"] = { 1, 1 } },
				[140] = { ["minUnit"] = 2, ["quantity"] = 2, ["listings"] = 2, ["median"] = 2, ["avgUnit"] = 2,
					["ladder"] = { 2, 2 } },
				[140] = { ["minUnit"] = 3, ["quantity"] = 3, ["listings"] = 3, ["median"] = 3, ["avgUnit"] = 3 },
				-- a dropped row stores no ladder
				[140] = { ["minUnit"] = 0, ["quantity"] = 3, ["listings"] = 3, ["ladder"] = { 9, 9 } },
			},
		},
	},
}
