// Drives the library the way the Java host does: through the renderer's
// natives, called over JNI on the test's thread (the GL thread), with a
// packaged-resource folder and a writable folder made for the test.
#pragma once

#include <gtest/gtest.h>
#include <jni.h>

#include <map>
#include <string>
#include <vector>

#include "tests/helpers/TempDir.h"

namespace rc::test {

// Writes a ZIP archive whose entries are (stored name → bytes).
void writeZip(const std::string& path, const std::map<std::string, std::string>& entries);

// Calls a static void or boolean native of com.reelcore.engine.ReelRenderer.
void rendererInit(int width, int height);
bool rendererCreateSurface(int width, int height);
void rendererDestroySurface();
void rendererRender();
void rendererPause();
void rendererResume();

// A Lua global of the booted script state, as text ("nil" when absent).
std::string luaGlobal(const char* name);

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override;
    // Builds the packaged archives: res/framework_precompiled.zip and
    // scripts.zip whose "main" runs `mainScript`.
    void packageScripts(const std::string& mainScript);

    // Holds both folders below; removed with the fixture.
    rc::test::TempDir folder_{"reelcore-shell"};
    std::string resources;  // packaged-resource root, ends with "/"
    std::string writable;   // writable path, ends with "/"
};

}  // namespace rc::test
