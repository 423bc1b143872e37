a = 'x567
' b = "it's\" c = [==[
]]]==] --[[ long
comment ]] d = [[
raw]]
