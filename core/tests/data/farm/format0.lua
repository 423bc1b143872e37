QuillhavenDB = {
	["farm"] = {
		["v"] = 0,
		["sessions"] = {
			{
				["id"] = "z",
				["started"] = -5,
				["segs"] = {
					{
						["mapID"] = 1,
						["acts"] = {
							["mining"] = {
								["items"] = nil,
							},
						},
					},
				},
			},
		},
	},
}
