// Sorting the checked targets into the link classes and building the check's
// result record (lists cut to their caps) and the full broken list.
#pragma once

#include <string>
#include <vector>

#include "vellumkit/linkcheck/targets.h"
#include "vellumkit/support/json.h"

namespace vellumkit::linkcheck {

inline constexpr int VERIF_VERSION = 2;
inline constexpr std::int64_t HEAVY_BYTES = 5242880;  // above: a heavy resource

struct CheckCounts {
  std::size_t pinged = 0;   // targets sent to probing
  bool capped = false;      // more targets were due than the cap
  std::size_t skipped = 0;  // due targets beyond the cap: not requested, in no class
};

struct Classified {
  json result;  // the reply, lists cut to their caps
  json broken;  // the full broken list
};

// The link entry of a target: url, scope, type, status, size, from, froms, count.
json link_entry(const Target& target);

// `unchecked` marks targets beyond the cap (never requested).
Classified classify(const std::vector<Target>& targets, const std::vector<bool>& unchecked,
                    const std::vector<std::string>& saturated_hosts, const CheckCounts& counts);

// Targets per scope, in order of first appearance.
json count_by_scope(const std::vector<Target>& targets);

}  // namespace vellumkit::linkcheck
