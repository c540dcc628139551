
FraymarkDB = {
	["version"] = 3,
	["matches"] = {
		{
			["matchId"] = "alt-2026-12-03-001",
			["schemaVersion"] = 2,
			["bracket"] = "2v2",
			["startedAt"] = 1765900000,
			["duration"] = 301.1,
			["won"] = false,
			["ciphertext"] = "IqNc9Rpg1XOODKAEoIiuPn1DAHTMEb/ugOWJF6iGEL68eUDPE9hDPLrBNDu9pvl1fthhE3rpr0nEC52hpDITmSVUQaa+sU2fkSIDew98RPisGbE3rH1KtYRJdnd3xB7+5IwzT/oV73kESnUT0YH3/nP+RGM16vLuNROUFyS/hkPzXCGa0aGCR+MctF07f+XgfGQGKADzfa5zZ026JGpYYFAe11QAU8BW1mUe8O0ytgPmvUpAXxBkY//elhNc7G3BRtoMRxoN1alJou8mP/hEb4JQMMVfyPRt4gfPwqFm6eDwjYw0uBQM7rtpc53AI6TeSXwM6e2MICt4aldITEG9vfmnQmenPU17jqtkHiqkKRM1gOfPf4w4c+hV/8JzbSOMMT4XLFeOF1E9XkLP",
			["players"] = {
				{
					["name"] = "Arthas-Silvermoon",
					["class"] = "DEATHKNIGHT",
					["team"] = 0,
					["rating"] = 2091,
				}, -- [1]
				{
					["name"] = "Jaina-Silvermoon",
					["class"] = "MAGE",
					["team"] = 0,
					["rating"] = 1903,
				}, -- [2]
				{
					["name"] = "Thrall-Silvermoon",
					["class"] = "SHAMAN",
					["team"] = 0,
					["rating"] = 1810,
				}, -- [3]
				{
					["name"] = "Sylvanas-Silvermoon",
					["class"] = "HUNTER",
					["team"] = 1,
					["rating"] = 2183,
				}, -- [4]
				{
					["name"] = "Anduin-Silvermoon",
					["class"] = "PRIEST",
					["team"] = 1,
					["rating"] = 2011,
				}, -- [5]
				{
					["name"] = "Illidan-Silvermoon",
					["class"] = "DEMONHUNTER",
					["team"] = 1,
					["rating"] = 1996,
				}, -- [6]
			},
		}, -- [1]
		{
			["matchId"] = "alt-2026-12-04-002",
			["schemaVersion"] = 2,
			["bracket"] = "3v3",
			["startedAt"] = 1765900700,
			["duration"] = 275.1,
			["won"] = true,
			["ciphertext"] = "hjVgRVbAD39Hk/dcIK+Ah6HK3Nk3F0XlP2JmpXJu9E/Z0N/3BSAIbLXD5c1595Z9ABJk7u3t04fad/hyP8gbOScmhfiuG/HTuLOl2MPldRWNxgoAyCA7kesJpbdN9iCgQIeib7LDHBkSTIbxlTFjQjnKmQACiU3/dUf1UKXW4j55hjyMPwf1abSmTg4FMX/irKVrFEE6qmzsXjp+CLJWt2tcrmUyAcxKvdiBETR++DNPxNExO3c4Q8LjSxvzn36cL+U5fGrpqg7ymCXsZA02BvmYJGoNtQ8vZHPltuJQuxz/FO4qVDAvp++Gv3cIT6q5YNZf/FRxKxsAFEcUWWv04h+P9sI1YVvE0k/SzW4WDLR5Ml+K63IxUl285XkHoWk/z6DEZwpgCHYQzesP",
			["players"] = {
				{
					["name"] = "Arthas-Silvermoon",
					["class"] = "DEATHKNIGHT",
					["team"] = 0,
					["rating"] = 1931,
				}, -- [1]
				{
					["name"] = "Jaina-Silvermoon",
					["class"] = "MAGE",
					["team"] = 0,
					["rating"] = 1899,
				}, -- [2]
				{
					["name"] = "Thrall-Silvermoon",
					["class"] = "SHAMAN",
					["team"] = 0,
					["rating"] = 2182,
				}, -- [3]
				{
					["name"] = "Sylvanas-Silvermoon",
					["class"] = "HUNTER",
					["team"] = 1,
					["rating"] = 1832,
				}, -- [4]
				{
					["name"] = "Anduin-Silvermoon",
					["class"] = "PRIEST",
					["team"] = 1,
					["rating"] = 2110,
				}, -- [5]
				{
					["name"] = "Illidan-Silvermoon",
					["class"] = "DEMONHUNTER",
					["team"] = 1,
					["rating"] = 1973,
				}, -- [6]
			},
		}, -- [2]
	},
}
