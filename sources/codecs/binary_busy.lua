-- The busy guard of the compiled pack and unpack. Each keeps its state for
-- one call at a time and sets `busy` while a call runs; a call that finds
-- it set was made while another runs (a finalizer or a hook that packs or
-- unpacks), or comes after a call that raised (a finalizer's error, no
-- memory) and left it set. Only such a call asks here, so the common call
-- pays nothing for it.
--
-- Answers guard(entry, reset, mayTake): false when the call is to go to
-- the C path, because the entry function runs on the stack below it (a
-- genuine nested call) or mayTake() (when given) says the state is not
-- this call's to take; otherwise calls reset(), which clears the state the
-- raise left behind, and answers true: the call runs compiled, as a new one.
-- The entry must call guard itself (not as a tail call), so that the stack
-- walk starts at the entry's caller.
local getinfo = debug and debug.getinfo

return function(entry, reset, mayTake)
  if not getinfo then return false end
  if mayTake and not mayTake() then return false end
  local level = 3  -- above this function and the entry that asks
  while true do
    local info = getinfo(level, 'f')
    if not info then break end
    if info.func == entry then return false end
    level = level + 1
  end
  reset()
  return true
end
