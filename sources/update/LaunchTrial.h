// The crash-loop guard for downloaded content. A launch that boots a content
// version it has not yet booted successfully is on trial: the attempt is
// counted in a small state file in the writable directory, written
// atomically before the boot; the trial passes when "require 'main'"
// returned without error and the game then kept drawing for the setting
// "update_trial_seconds" (default 10, the injectable clock), and the count is
// cleared. A trial that fails (main raises, the process ends first) leaves
// its count behind. When a version has failed kFailedTrials trials, the next
// launch falls back: the files the packages installed (listed in the install
// record, see PackageInstaller) are moved aside into
// ".reelcore-rolled-back/<version>/" (not deleted), their markers and the
// installed content version are cleared from the user-default store (every
// other key stays), the version is remembered as refused (never installed
// again; another version installs as usual), the scripts boot from the
// packaged content only and kRolledBackEvent is posted for them. Main thread.
#pragma once

#include <string>

namespace reel {

class LaunchTrial {
public:
    // Posted one frame after a fallback boot; payload: the rolled-back
    // version (engine string).
    static const char* const kRolledBackEvent;   // "APP_CONTENT_ROLLED_BACK_EVENT"
    static const char* const kStateFileName;     // ".reelcore-launch-trial"
    static const char* const kRolledBackFolder;  // ".reelcore-rolled-back"
    static constexpr int kFailedTrials = 2;
    static constexpr double kDefaultTrialSeconds = 10;

    enum class Decision {
        NoTrial,   // packaged content only, or a version that passed its trial
        OnTrial,   // the attempt is counted; call passed() once it holds up
        FellBack,  // downloaded content moved aside; boot packaged content only
    };

    // Decides the launch for the installed content version `version` with
    // writable directory `writable` (ends with "/").
    static Decision beforeBoot(const std::string& writable, const std::string& version);
    // The trial of `version` passed: its count is cleared.
    static void passed(const std::string& writable, const std::string& version);
    // True when `version` was rolled back on this device.
    static bool isRefusedVersion(const std::string& writable, const std::string& version);
    // Notes a package the update screen installed (its marker is cleared by a
    // fallback).
    static void recordInstalledPackage(const std::string& writable, const std::string& name);
    // The trial time from the settings.
    static double trialSeconds();
    // Attempts counted for `version` so far (0 when it is not on trial).
    static int attempts(const std::string& writable, const std::string& version);
};

}  // namespace reel
