-- LabelBMFont from scripts: a balance shown and changed, as a game does it.
-- Runs with --gl 64x64 and the script tests' fixtures as packaged resources
-- (digits.json: the glyphs "0", "1" and " ", 4x4 pixels advancing 5 (the
-- space 3), lines 8 apart, over checker.png).
local function errorOf(f, ...)
    local ok, e = pcall(f, ...)
    return ok and "no error" or e
end

local function check(actual, expected, what)
    if actual ~= expected then
        error(string.format("%s: expected %s, got %s", what, tostring(expected), tostring(actual)), 2)
    end
end

local scene = Scene:create()
local label = LabelBMFont:create("1010", "digits.json")
assert(label, "LabelBMFont:create found no digits.json")
check(tolua.type(label), "LabelBMFont", "label type")
check(label:getString(), "1010", "text")
-- The widest line: four advances of 5.
check(label:getContentSize().width, 20, "width of 1010")
check(label:getContentSize().height, 8, "height of one line")
label:setPosition(Point(32, 32))
scene:addChild(label, 0, 5)
check(scene:getChildByTag(5), label, "found as a child, typed by its class")
SceneRunner:shared():runWithScene(scene)
runner.frame()
check(runner.stats().lastFrameBatchedQuads, 4, "a quad per glyph drawn")

-- The balance changes: a new text lays the glyphs out again; a character the
-- font lacks is skipped; a second line adds 8 to the height.
label:setString("1 0x\n1")
check(label:getString(), "1 0x\n1", "new text")
check(label:getContentSize().width, 13, "width of '1 0'")
check(label:getContentSize().height, 16, "two lines")
runner.frame()
check(runner.stats().lastFrameBatchedQuads, 3, "quads after setString")

-- Colour and opacity: whole numbers 0..255, clamped.
check(select("#", label:getColor()), 3, "getColor answers r, g, b")
label:setColor(255, 128.9, -4)
local r, g, b = label:getColor()
check(r, 255, "red")
check(g, 128, "green (truncated)")
check(b, 0, "blue (clamped)")
label:setColor(300, 0, 0)
check((label:getColor()), 255, "red clamped")
label:setOpacity(128)
check(label:getOpacity(), 128, "opacity")
label:setOpacity(999)
check(label:getOpacity(), 255, "opacity clamped")
runner.frame()

-- A font that is not there: nil (an error line names it and the search path).
check(LabelBMFont:create("1", "no-such-font.json"), nil, "missing font")

-- The binding convention's errors.
check(errorOf(LabelBMFont.create, LabelBMFont, "1"), "#ferror in function 'create'.", "no font")
check(errorOf(LabelBMFont.create, LabelBMFont, "1", "digits.json", 3),
      "#ferror in function 'create'.", "extra argument")
check(errorOf(label.setString, label, {}), "#ferror in function 'setString'.", "table text")
check(errorOf(label.setColor, label, 1, 2), "#ferror in function 'setColor'.", "two components")
check(errorOf(label.setColor, label, 1, 2, "x"), "#ferror in function 'setColor'.", "text component")
check(errorOf(label.setOpacity, label), "#ferror in function 'setOpacity'.", "no opacity")
check(errorOf(label.getString, nil), "invalid 'self' in function 'getString'", "nil self")

-- A label whose native object is gone is an invalid self, never freed memory.
local gone = LabelBMFont:create("0", "digits.json")
runner.frame()  -- the autorelease pool drains: nothing kept it
check(errorOf(gone.setString, gone, "1"), "invalid 'self' in function 'setString'", "dead label")
print("label binding ok")
