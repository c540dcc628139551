
FraymarkDB = {
	["version"] = 3,
	["matches"] = {
		{
			["matchId"] = "pl1-2026-12-01-001",
			["schemaVersion"] = 2,
			["bracket"] = "2v2",
			["startedAt"] = 1765900000,
			["duration"] = 274.5,
			["won"] = false,
			["ciphertext"] = "UvImZaYMEtKJGF2VDuiBNgkWb2sRPReNbA/TkB/yOaGglfIPk5VlDPk4C47bIkprJIoekk6P0K4uGpSSozBfGIy2EJAPnjR/rohtxlB3lex0XEw/yy6yxz4Uk0yGfuBXunJJm/oSHoNrKsFXJu59awr2qxPDjpLK4NFQV7FZmH+UzHQR1xfxRXmyqhAPu7NPpZP+rtJySLdi46tYBfB2WiucHX4PN8RJIb0/ZWTq338UKnJmjEfiI9Fu3YxHtGr8W67iYfU7JhUtJjuoOwN81JYuQ0gBJWuIXpyQUfMgsNuD856nrb0NdObex/PfrsyPZGVmZBp7omYPMBH8NXApHFeZDRoAkSaJGfJdnQYS3zWdYCaiQPRYml15Hx3ZfP76d3p7TxUkGr9XvUN6",
			["players"] = {
				{
					["name"] = "Arthas-Silvermoon",
					["class"] = "DEATHKNIGHT",
					["team"] = 0,
					["rating"] = 2154,
				}, -- [1]
				{
					["name"] = "Jaina-Silvermoon",
					["class"] = "MAGE",
					["team"] = 0,
					["rating"] = 1882,
				}, -- [2]
				{
					["name"] = "Thrall-Silvermoon",
					["class"] = "SHAMAN",
					["team"] = 0,
					["rating"] = 2064,
				}, -- [3]
				{
					["name"] = "Sylvanas-Silvermoon",
					["class"] = "HUNTER",
					["team"] = 1,
					["rating"] = 1811,
				}, -- [4]
				{
					["name"] = "Anduin-Silvermoon",
					["class"] = "PRIEST",
					["team"] = 1,
					["rating"] = 1905,
				}, -- [5]
				{
					["name"] = "Illidan-Silvermoon",
					["class"] = "DEMONHUNTER",
					["team"] = 1,
					["rating"] = 2070,
				}, -- [6]
			},
		}, -- [1]
		{
			["matchId"] = "pl1-2026-12-01-002",
			["schemaVersion"] = 2,
			["bracket"] = "3v3",
			["startedAt"] = 1765900700,
			["duration"] = 173.0,
			["won"] = true,
			["ciphertext"] = "sIvqBsKHTPqk3Rey2EKEXegqW8U5iIrHgFSiOZzPyfzC2jHOPdFmvc06M4R+W7sH/QfKR3hCMbGa9Fhyzu+5/Fn0+V0UOBo6eDJWNHuf/Oac1wB66KdYzKQV1ake6GPItsAzeuMtb8qiVRbN8vi4ZXZmvvIVuSgr/iAHJpfnd86nJZzTmPp5qO9ZJ4yMIQUDzPi5phqGv+8jb/zfMdPfNgdANkqAPcOWU0KLa9UhD+i9WuV1qZXQ54Rr0+rggCGIJoaCBN9wxi6bAcbMJiwkeZ65Ho4PU66Eh457yMYb4o8OPzBGCsUZgXOPB8Lk6RBxU5z5gZuDM7FGc4KIznqB8T+yheDg8e1C7I/k8TPXciNqH2RxUBKrPW0SNqtNyB/lxifwt6SpXSRA4iP3",
			["players"] = {
				{
					["name"] = "Arthas-Silvermoon",
					["class"] = "DEATHKNIGHT",
					["team"] = 0,
					["rating"] = 2039,
				}, -- [1]
				{
					["name"] = "Jaina-Silvermoon",
					["class"] = "MAGE",
					["team"] = 0,
					["rating"] = 1912,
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
					["rating"] = 1848,
				}, -- [4]
				{
					["name"] = "Anduin-Silvermoon",
					["class"] = "PRIEST",
					["team"] = 1,
					["rating"] = 2003,
				}, -- [5]
				{
					["name"] = "Illidan-Silvermoon",
					["class"] = "DEMONHUNTER",
					["team"] = 1,
					["rating"] = 2049,
				}, -- [6]
			},
		}, -- [2]
		{
			["matchId"] = "pl1-2026-12-02-003",
			["schemaVersion"] = 2,
			["bracket"] = "2v2",
			["startedAt"] = 1765901400,
			["duration"] = 105.9,
			["won"] = true,
			["ciphertext"] = "qtU5KbRu/oNnVmsyW1EXuF0EVo11cLQEYlSEn0uD9RAc/OvJOvjgGhVDRQrnxy5FwSHRbNnprdHyQmcmieuDkn6zUxZHDsywLmzlEkTwBKIWzUIVm9s4EUPcH3QCVv6Nau3qRJ8hC4a1PfAc+ClDDC4z7k+gTofCNEpygKwtRVjNBP5ACQMEu4GN+jCDeT7vchuo0aZuqH6L1eNk+IFOsDf7Olcy1eG0uqIjZ/1Y+w3WIQMSoL3hQW4pDhWq12Hegav4SJk+sUsLdS8oRHIAQ132VPj8jFI+CPfhTzdbLgBVYRV5R4CnMz+BxgEXQ9EWJGaWCmQFTE2hOxWV9YfawCeo5LfI4Zhjw1O4/H4mSLmepCUL09W35IOgbbuzz4Ej6IbAgZHV0M0E06+V",
			["players"] = {
				{
					["name"] = "Arthas-Silvermoon",
					["class"] = "DEATHKNIGHT",
					["team"] = 0,
					["rating"] = 2164,
				}, -- [1]
				{
					["name"] = "Jaina-Silvermoon",
					["class"] = "MAGE",
					["team"] = 0,
					["rating"] = 2149,
				}, -- [2]
				{
					["name"] = "Thrall-Silvermoon",
					["class"] = "SHAMAN",
					["team"] = 0,
					["rating"] = 2154,
				}, -- [3]
				{
					["name"] = "Sylvanas-Silvermoon",
					["class"] = "HUNTER",
					["team"] = 1,
					["rating"] = 2129,
				}, -- [4]
				{
					["name"] = "Anduin-Silvermoon",
					["class"] = "PRIEST",
					["team"] = 1,
					["rating"] = 1917,
				}, -- [5]
				{
					["name"] = "Illidan-Silvermoon",
					["class"] = "DEMONHUNTER",
					["team"] = 1,
					["rating"] = 1843,
				}, -- [6]
			},
		}, -- [3]
	},
}
