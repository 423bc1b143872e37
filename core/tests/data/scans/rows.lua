-- Item rows: what is dropped, how numbers are rounded, duplicate ids.
QuillhavenDB = {
	["version"] = 3,
	["scans"] = {
		["gm1-Horde"] = {
			["time"] = 1741600000,
			["total"] = 12.5,
			["items"] = {
				[20] = { ["minUnit"] = 100, ["quantity"] = 3, ["listings"] = 1, ["median"] = 110, ["avgUnit"] = 105 },
				[5] = { ["minUnit"] = 2.5, ["quantity"] = 3.5, ["listings"] = 1.49, ["median"] = 0.5, ["avgUnit"] = 7.5 },
				[20] = { ["minUnit"] = 999, ["quantity"] = 9, ["listings"] = 9, ["median"] = 9, ["avgUnit"] = 9 },
				-- minUnit rounds to 0: dropped
				[30] = { ["minUnit"] = 0.4, ["quantity"] = 1, ["listings"] = 1, ["median"] = 1, ["avgUnit"] = 1 },
				-- median missing, avgUnit of the wrong kind: both 0, row kept
				[31] = { ["minUnit"] = 4, ["quantity"] = 1, ["listings"] = 2, ["avgUnit"] = "12" },
				-- id 0 and a negative id: dropped
				[0] = { ["minUnit"] = 1, ["quantity"] = 1, ["listings"] = 1 },
				[-7] = { ["minUnit"] = 1, ["quantity"] = 1, ["listings"] = 1 },
				-- keyed by a name: skipped
				["40"] = { ["minUnit"] = 1, ["quantity"] = 1, ["listings"] = 1 },
				-- not a table: skipped
				[41] = 12,
				-- quantity missing, listings negative, minUnit infinite: dropped
				[42] = { ["minUnit"] = 1, ["listings"] = 1 },
				[43] = { ["minUnit"] = 1, ["quantity"] = 1, ["listings"] = -1 },
				[44] = { ["minUnit"] = inf, ["quantity"] = 1, ["listings"] = 1 },
				[45] = { ["minUnit"] = nan, ["quantity"] = 1, ["listings"] = 1 },
				-- far beyond 64 bits: saturates
				[46] = { ["minUnit"] = 1e300, ["quantity"] = 9223372036854775807, ["listings"] = 1, ["median"] = -5, ["avgUnit"] = 1e18 },
				-- the last value of a repeated key counts
				[47] = { ["minUnit"] = 1, ["minUnit"] = 6, ["quantity"] = 1, ["listings"] = 1 },
			},
		},
		-- total negative: 0
		["gm0003-Alliance"] = {
			["time"] = -86400,
			["total"] = -3,
			["items"] = { [9] = { ["minUnit"] = 1, ["quantity"] = 1, ["listings"] = 1, ["median"] = 1, ["avgUnit"] = 1 } },
		},
		-- total missing: 0; the last time counts
		["gm2-Horde"] = {
			["time"] = 5,
			["time"] = 1741600100,
			["items"] = { [8] = { ["minUnit"] = 1, ["quantity"] = 1, ["listings"] = 1, ["median"] = 1, ["avgUnit"] = 1 } },
		},
		-- fractional time: skipped
		["gm3-Alliance"] = {
			["time"] = 1741600000.5,
			["items"] = { [1] = { ["minUnit"] = 1, ["quantity"] = 1, ["listings"] = 1 } },
		},
		-- time as a string: skipped
		["gm4-Alliance"] = {
			["time"] = "1741600000",
			["items"] = { [1] = { ["minUnit"] = 1, ["quantity"] = 1, ["listings"] = 1 } },
		},
		-- time beyond the integer reading: skipped
		["gm5-Alliance"] = {
			["time"] = 9e15,
			["items"] = { [1] = { ["minUnit"] = 1, ["quantity"] = 1, ["listings"] = 1 } },
		},
		-- no valid row: skipped
		["gm6-Horde"] = {
			["time"] = 1741600000,
			["items"] = { [1] = { ["minUnit"] = 0, ["quantity"] = 1, ["listings"] = 1 } },
		},
		-- items not a table: skipped
		["gm7-Horde"] = { ["time"] = 1741600000, ["items"] = 4 },
		-- key is no house key: skipped
		["gm8-horde"] = {
			["time"] = 1741600000,
			["items"] = { [1] = { ["minUnit"] = 1, ["quantity"] = 1, ["listings"] = 1 } },
		},
		-- value is no table, or an empty one: skipped
		["gm9-Horde"] = 17,
		["gm10-Horde"] = {},
		-- the same house twice: both scans are read, in entry order
		["gm1-Horde"] = {
			["time"] = 1741700000,
			["total"] = 1,
			["items"] = { [3] = { ["minUnit"] = 1, ["quantity"] = 2, ["listings"] = 3, ["median"] = 4, ["avgUnit"] = 5 } },
		},
	},
}
