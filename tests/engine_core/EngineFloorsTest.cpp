// The engine's folders stand on floors: a folder includes only from folders
// below it, so no two folders depend on each other, directly or around a
// circle. Counted from the `#include "platform/engine/<folder>/..."` lines
// of every source file under platform/engine/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace rc::test {
namespace {

namespace fs = std::filesystem;

// folder -> folder it includes from -> one include line that shows it.
using Arrows = std::map<std::string, std::map<std::string, std::string>>;

Arrows engineArrows(const fs::path& engine) {
    Arrows arrows;
    const std::regex include(R"(^\s*#\s*include\s*"platform/engine/([A-Za-z0-9_]+)/[^"]*")");
    for (const auto& entry : fs::recursive_directory_iterator(engine)) {
        if (!entry.is_regular_file()) continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".h" && ext != ".cpp" && ext != ".c") continue;
        const std::string from = fs::relative(entry.path(), engine).begin()->string();
        arrows[from];
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch m;
            if (!std::regex_search(line, m, include) || m[1] == from) continue;
            std::string& shown = arrows[from][m[1]];
            if (shown.empty())
                shown = fs::relative(entry.path(), engine.parent_path().parent_path()).string() +
                        ":" + std::to_string(number) + ": " + line;
        }
    }
    return arrows;
}

// The groups of two or more folders that reach each other (Tarjan's strongly
// connected components).
std::vector<std::vector<std::string>> knots(const Arrows& arrows) {
    std::map<std::string, int> index, low;
    std::set<std::string> onStack;
    std::vector<std::string> stack;
    std::vector<std::vector<std::string>> found;
    int next = 0;
    std::function<void(const std::string&)> visit = [&](const std::string& v) {
        index[v] = low[v] = next++;
        stack.push_back(v);
        onStack.insert(v);
        auto it = arrows.find(v);
        if (it != arrows.end())
            for (const auto& [w, line] : it->second) {
                if (!index.count(w)) {
                    visit(w);
                    low[v] = std::min(low[v], low[w]);
                } else if (onStack.count(w)) {
                    low[v] = std::min(low[v], index[w]);
                }
            }
        if (low[v] != index[v]) return;
        std::vector<std::string> group;
        std::string w;
        do {
            w = stack.back();
            stack.pop_back();
            onStack.erase(w);
            group.push_back(w);
        } while (w != v);
        if (group.size() > 1) {
            std::sort(group.begin(), group.end());
            found.push_back(group);
        }
    };
    for (const auto& [v, to] : arrows)
        if (!index.count(v)) visit(v);
    return found;
}

// Each folder's floor: 0 for one that includes from no other, else one above
// the highest folder it includes from (knots left out).
std::string floorsText(const Arrows& arrows) {
    std::map<std::string, int> floor;
    std::function<int(const std::string&, int)> of = [&](const std::string& v, int depth) {
        auto known = floor.find(v);
        if (known != floor.end()) return known->second;
        if (depth > int(arrows.size())) return 0;
        int f = 0;
        auto it = arrows.find(v);
        if (it != arrows.end())
            for (const auto& [w, line] : it->second) f = std::max(f, of(w, depth + 1) + 1);
        return floor[v] = f;
    };
    std::map<int, std::vector<std::string>> byFloor;
    for (const auto& [v, to] : arrows) byFloor[of(v, 0)].push_back(v);
    std::string text;
    for (auto it = byFloor.rbegin(); it != byFloor.rend(); ++it) {
        text += "  floor " + std::to_string(it->first) + ":";
        for (const std::string& v : it->second) text += " " + v;
        text += "\n";
    }
    return text;
}

TEST(EngineFloors, NoTwoFoldersIncludeFromEachOther) {
    const fs::path engine = fs::path(REELCORE_SOURCE_DIR) / "platform" / "engine";
    ASSERT_TRUE(fs::is_directory(engine)) << engine;
    const Arrows arrows = engineArrows(engine);
    ASSERT_GT(arrows.size(), 10u) << "the engine's folders were not found under " << engine;
    for (const std::vector<std::string>& group : knots(arrows)) {
        std::string names, lines;
        for (const std::string& v : group) {
            names += (names.empty() ? "" : ", ") + v;
            for (const auto& [w, line] : arrows.at(v))
                if (std::find(group.begin(), group.end(), w) != group.end())
                    lines += "    " + v + " -> " + w + "  " + line + "\n";
        }
        ADD_FAILURE() << "these folders of platform/engine include from each other: {" << names
                      << "}\n"
                      << lines;
    }
    if (!HasFailure()) std::printf("floors, highest first:\n%s", floorsText(arrows).c_str());
}

// The check itself sees a circle of three folders and a plain pair.
TEST(EngineFloors, TheCheckFindsCirclesOfAnyLength) {
    Arrows arrows;
    arrows["a"]["b"] = "x";
    arrows["b"]["c"] = "x";
    arrows["c"]["a"] = "x";
    arrows["d"]["e"] = "x";
    arrows["e"]["d"] = "x";
    arrows["f"]["a"] = "x";
    arrows["g"];
    const std::vector<std::vector<std::string>> found = knots(arrows);
    ASSERT_EQ(found.size(), 2u);
    std::set<std::vector<std::string>> groups(found.begin(), found.end());
    EXPECT_TRUE(groups.count({"a", "b", "c"}));
    EXPECT_TRUE(groups.count({"d", "e"}));
}

}  // namespace
}  // namespace rc::test
