// The main flow: banner, image selection and open, signing, banner.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sha1/sha1.h"
#include "signer/console.h"
#include "signer/image_file.h"

namespace binsign {

inline constexpr int kExitSigned = 0;
inline constexpr int kExitNotSigned = 1;
inline constexpr int kExitUnhandledError = 217;

using ImageOpener = std::function<std::unique_ptr<ImageFile>(const std::string& path)>;

// Runs the tool over an argument list (entry 0 the program's own path) and
// returns the exit status. Errors nothing handles are reported on the
// console's standard error and give kExitUnhandledError.
int RunTool(const std::vector<std::string>& arguments, Console& console, const ImageOpener& open,
            sha1::Backend backend = sha1::ActiveBackend());

// The whole process: platform set-up, the real argument list, the console on
// standard output and error, images opened on the file system.
int RunProcess(int argc, const char* const* argv, sha1::Backend backend);

}  // namespace binsign
