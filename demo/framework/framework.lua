-- The framework archive: helpers the game's scripts share.
local framework = {}

function framework.clamp(v, lo, hi)
    if v < lo then return lo elseif v > hi then return hi else return v end
end

return framework
