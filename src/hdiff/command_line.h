#pragma once
// The two command lines of the engine, as argument vectors whose first entry
// is the program name:
//   patch: <prog> -f OLD DIFF OUT
//   diff:  <prog> -f -c-zstd-N OLD NEW OUT
// "-f" allows replacing an existing output; an empty OLD means no old file.
// Both return 0 on success and write one line naming the problem to `err`
// otherwise.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace qh::hdiff {

// Exit codes besides 0.
inline constexpr int kExitUsage = 1;
inline constexpr int kExitIo = 2;
inline constexpr int kExitBadDiff = 3;
inline constexpr int kExitInternal = 4;

// `onOutput`, when set, sees the new file's bytes as they are written.
int runPatchCommand(const std::vector<std::string>& argv, std::ostream& err,
                    std::function<void(const std::uint8_t*, std::size_t)> onOutput = {});
int runDiffCommand(const std::vector<std::string>& argv, std::ostream& err);

} // namespace qh::hdiff
