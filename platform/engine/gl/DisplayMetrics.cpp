/*
 * Holds the process-wide copy of the window metrics, which each set overwrites whole.
 */
#include "platform/engine/gl/DisplayMetrics.h"

namespace rc {

namespace {

DisplayMetrics g_metrics;

}  // namespace

const DisplayMetrics& displayMetrics() { return g_metrics; }

void setDisplayMetrics(const DisplayMetrics& metrics) { g_metrics = metrics; }

}  // namespace rc
