// The crash-loop guard for downloaded content. A launch that boots a content
// version it has not yet booted successfully is on trial: the attempt is
// counted in a small state file in the writable directory, written kill-safe
// before the boot. The trial passes when "require 'main'" returned and then
// either the game kept drawing for the setting "update_trial_seconds"
// (default 10, the injectable clock) or the app went to the background the
// normal way (the lifecycle's background path: a phone may kill a
// backgrounded game at any time, and that is no crash); the count is cleared
// then. A trial fails when main raises, when the process dies of a fatal
// signal (noted in the state file, see CrashNote), or when it ends in the
// foreground before passing: the count stays. Versions are compared in
// their normalized form (rc::normalizedVersion). A version keeps the failed
// trials it collected while another one was on trial.
//
// When a version has failed kFailedTrials trials, the next launch falls
// back: the files the packages installed (listed in the install record,
// rc::InstallRecord) are moved aside into ".reelcore-rolled-back/<version>/"
// (not deleted), their markers and the installed content version are
// cleared from the user-default store (every other key stays), the version
// is remembered as refused (never installed again; another version installs
// as usual), the scripts boot from the packaged content only and
// kRolledBackEvent is posted for them.
//
// Every field of the state file and the install record is checked when
// read (versions, counts in 1..kMaxAttempts, signal numbers, names); a
// damaged file keeps only its well-formed refusals and failed counts and
// counts as one failed attempt of the version being booted. Main thread.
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
    static constexpr int kMaxAttempts = 1000;
    static constexpr double kDefaultTrialSeconds = 10;

    enum class Decision {
        NoTrial,   // packaged content only, or a version that passed its trial
        OnTrial,   // the attempt is counted; watch() once main returned
        FellBack,  // downloaded content moved aside; boot packaged content only
    };

    // Decides the launch for the installed content version `version` with
    // writable directory `writable` (ends with "/").
    static Decision beforeBoot(const std::string& writable, const std::string& version);
    // The trial of `version` passed: its count is cleared.
    static void passed(const std::string& writable, const std::string& version);
    // Main returned on a launch on trial: from now on the trial passes after
    // trialSeconds() of frames, or at enteredBackground().
    static void watch(const std::string& writable, const std::string& version);
    // The lifecycle's background path ran: a watched trial passes.
    static void enteredBackground();
    // True when `version` was rolled back on this device.
    static bool isRefusedVersion(const std::string& writable, const std::string& version);
    // Notes a package the update installed (its marker is cleared by a
    // fallback).
    static void recordInstalledPackage(const std::string& writable, const std::string& name);
    // The trial time from the settings.
    static double trialSeconds();
    // Failed or running trials counted for `version` so far (0 when none).
    static int attempts(const std::string& writable, const std::string& version);
};

}  // namespace reel
