// Script binding of the shader effects: the classes "ShaderNode" (base
// "Node") and "ShaderSpriteBlur", "ShaderSpriteBloom",
// "ShaderSpriteEdgeDetection", "ShaderSpriteNoise", "ShaderSpriteGreyScale",
// "ShaderSpriteLensFlare" (base "Sprite"), no collectors. Script surface:
//
//   ShaderNode:shaderNodeWithVertex(vertexFile, fragmentFile) -> ShaderNode
//   node:setPosition(Point(x, y))
//   ShaderSpriteXxx:create(frameName) -> the sprite, or nil
//   blur:setBlurSize(size)
//
// Created objects are autoreleased: the script keeps one by adding it to a
// parent in the same frame. The boot registers the module (sixth in its
// list). Main thread.
#pragma once

struct lua_State;

extern "C" {
// Registers the classes in the global module; answers 1.
int tolua_ShaderSprite_luabinding_open(lua_State* L);
// The exported opener: runs tolua_ShaderSprite_luabinding_open, answers 1.
int luaopen_ShaderSprite_luabinding(lua_State* L);
}
