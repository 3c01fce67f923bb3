// The dev server's roles. Each role is one function that reads its options,
// attaches its routes to the server (or adds a listener of its own) and
// prints what it serves; false stops the start with its message printed.
// Later roles add their function here and a line to the table in Roles.cpp.
#pragma once

#include "tools/devserver/DevServer.h"

namespace rc::devserver {

struct RoleEntry {
    const char* name;   // for --roles=a,b
    const char* usage;  // its options, for --help
    bool (*start)(DevServer& server, const Options& options);
};

// Every role, in start order.
const std::vector<RoleEntry>& roles();

// Analytics collector: "/track" (roles/AnalyticsCollector.cpp).
bool startAnalyticsCollector(DevServer& server, const Options& options);

// Account server: the account and leaderboard API over HTTPS on its own
// listener (roles/AccountServer.cpp).
bool startAccountServer(DevServer& server, const Options& options);

// Update server: the version file, the manifest and the packages of a
// content directory (roles/UpdateServer.cpp).
bool startUpdateServer(DevServer& server, const Options& options);

}  // namespace rc::devserver
