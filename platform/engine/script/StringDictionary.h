// A nested dictionary with text leaves, the shape of result tables handed to
// script handlers: every key holds either a text or another dictionary.
// Pushed to Lua as a table whose leaves are Lua strings (byte-exact).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace rc {

class StringDictionary {
public:
    struct Entry;

    // Sets `key` to a text or a dictionary, replacing what it held.
    StringDictionary& set(const std::string& key, std::string text);
    StringDictionary& set(const std::string& key, StringDictionary table);

    // The entry stored under `key`, or null.
    const Entry* find(const std::string& key) const;
    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

private:
    Entry& slot(const std::string& key);
    std::vector<Entry> entries_;  // insertion order; keys are unique
};

struct StringDictionary::Entry {
    std::string key;
    bool isTable = false;
    std::string text;        // when !isTable
    StringDictionary table;  // when isTable
};

inline StringDictionary::Entry& StringDictionary::slot(const std::string& key) {
    for (Entry& e : entries_)
        if (e.key == key) return e;
    entries_.emplace_back();
    entries_.back().key = key;
    return entries_.back();
}

inline StringDictionary& StringDictionary::set(const std::string& key, std::string text) {
    Entry& e = slot(key);
    e.isTable = false;
    e.text = std::move(text);
    e.table = StringDictionary();
    return *this;
}

inline StringDictionary& StringDictionary::set(const std::string& key, StringDictionary table) {
    Entry& e = slot(key);
    e.isTable = true;
    e.text.clear();
    e.table = std::move(table);
    return *this;
}

inline const StringDictionary::Entry* StringDictionary::find(const std::string& key) const {
    for (const Entry& e : entries_)
        if (e.key == key) return &e;
    return nullptr;
}

}  // namespace rc
