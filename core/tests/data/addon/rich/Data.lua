-- Quill Haven Data: lo escribe la app de Quill Haven. No lo edites: se reescribe solo.
QuillhavenCommunity = {
  v = 1,
  generated = 1718000000,
  sharing = true,
  member = true,
  uploadedThrough = 1717900000,
  week = "2024-W24",
  total = 1234.5,
  farms = {
    {
      mapID = 1446, activity = "mobs", weekly = true,
      players = 12, sessions = 40, hours = 55.25,
      minLevel = 58, maxLevel = 60,
      moneyPerHour = 1500000,
      crowd = 0.4,
      lootsPerHour = 310,
      items = { { 12808, 0.85 }, { 7078, 12 }, { 4338, 0 } },
      mobs = { { 7028, 0.5 }, { 7030, 120 } },
      also = { "skinning", "chests" },
      samples = {
        { day = 19880, level = 60, seconds = 3600, moneyPerHour = 1450000.5, money = 1450000, perHourThen = { ["gm123-Horde"] = 12.5, ["gm9-Alliance"] = 3 }, kills = { 12, 5, 40, 3, 1, 12 }, killed = 52, class = "WARLOCK", name = "Zoë", items = { { 12808, 4, 2 }, { 7078, 0.5 }, { 4338, 2 } } },
        { day = 0, level = 1, seconds = 1, moneyPerHour = 0, money = 0, killed = 0, items = {  } },
      },
      classes = { { "WARLOCK", 3 }, { "MAGE", 2 } },
      note = "Pull the second camp \"east\" first",
      group = "alpha-2",
      groupName = "The Alpha Team",
    },
    {
      mapID = 33, activity = "fishing", weekly = false,
      players = 0, sessions = 0, hours = 0,
      minLevel = 0, maxLevel = 0,
      moneyPerHour = 0,
      items = {  },
      also = { "mining" },
    },
    {
      mapID = 0, activity = "", weekly = false,
      players = 0, sessions = 0, hours = 0,
      minLevel = 0, maxLevel = 0,
      moneyPerHour = 0,
      items = {  },
    },
  },
}
QuillhavenPrices = {
  v = 1,
  region = "eu",
  generated = 1718000100,
  houses = {
    ["gm1-Alliance"] = { time = 1717990000, total = 2500, items = ";2589:1500:320:12:1650:1710;2592:9800:40:3:9900:10250;", history = ";2589=20100:1500,20101:1550;", ladder = ";2589=1500,20,1600,35;" },
    ["gm22-Horde"] = { time = 1717980000, total = 0, items = ";19019:1:2:3:4:5;" },
  },
}
