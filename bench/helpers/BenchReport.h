// One line per benchmark result, the same shape everywhere:
//   <name>  ours <v> <unit>  <anchor> <v> <unit>  speed-up <r> (>1 = we are faster)  goal >= <g>
//   MET|MISSED
// The speed-up is normalised so that a value above 1 always means we are
// faster, whatever the direction of the figure (rates: ours / anchor; times:
// anchor / ours). Results go to the stream given (standard output by default);
// console noise of the code under test belongs in a log file, not here.
#pragma once

#include <cstdio>

namespace rc::bench {

enum class Better { Higher, Lower };

// Speed-up normalised so that > 1 means we are faster.
inline double speedup(double ours, double anchor, Better better) {
    if (better == Better::Higher) return anchor > 0 ? ours / anchor : 0.0;
    return ours > 0 ? anchor / ours : 0.0;
}

// Prints one result with its anchor and a verdict against the goal (a
// minimum speed-up). A goal of 0 means "measured only": the verdict reads
// "info".
inline void report(const char* name, double ours, double anchor, const char* anchorName,
                   const char* unit, Better better, double goal, std::FILE* out = stdout) {
    const double r = speedup(ours, anchor, better);
    const char* verdict = goal <= 0 ? "info" : (r >= goal ? "MET" : "MISSED");
    std::fprintf(out,
                 "%-34s ours %12.4g %-9s %-14s %12.4g %-9s speed-up %6.3f (>1 = we are faster)  "
                 "goal >= %.2f  %s\n",
                 name, ours, unit, anchorName, anchor, unit, r, goal, verdict);
    std::fflush(out);
}

// A figure with no anchor (a count, a share of bytes), checked against a
// bound in the direction given.
inline void reportFigure(const char* name, double value, const char* unit, Better better,
                         double goal, std::FILE* out = stdout) {
    const bool met = better == Better::Higher ? value >= goal : value <= goal;
    std::fprintf(out, "%-34s %12.4g %-9s (%s is better)  goal %s %.4g  %s\n", name, value, unit,
                 better == Better::Higher ? "higher" : "lower",
                 better == Better::Higher ? ">=" : "<=", goal, met ? "MET" : "MISSED");
    std::fflush(out);
}

}  // namespace rc::bench
