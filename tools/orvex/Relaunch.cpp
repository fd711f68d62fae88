// SPDX-License-Identifier: Apache-2.0
#include "Relaunch.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace orvex::cli {

namespace {

// Function-local static, so the list is built on first use; it stays empty until
// rememberCommandLine() fills it.
std::vector<std::string>& remembered() {
    static std::vector<std::string> arguments;
    return arguments;
}

// Keeps "orvex" unless rememberCommandLine() saw a slash in argv[0], that is, the program was run
// by a path rather than found on PATH.
std::string& rememberedProgram() {
    static std::string program = "orvex";
    return program;
}

// Builds the null-terminated array that execv and execvp expect, with `name` first and then each
// argument. The pointers point into the given strings, so those strings must outlive the returned
// vector. The const_cast is needed only because exec takes non-const char pointers.
std::vector<char*> argvOf(const std::string& name, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

// The program's own name is dropped from the kept arguments. It replaces the default name only
// when it contains '/', as in "build/plain/orvex".
void rememberCommandLine(int argc, char** argv) {
    remembered().assign(argv + 1, argv + argc);
    if (argc > 0 && argv[0] && std::strchr(argv[0], '/')) rememberedProgram() = argv[0];
}

std::string programAsRun() {
    return rememberedProgram();
}

const std::vector<std::string>& commandLineArguments() {
    return remembered();
}

std::string relaunch(const std::string& program, const std::vector<std::string>& directories,
                     bool searchPath, const std::vector<std::string>& arguments) {
    // Whatever this process has printed must come out before the other one's output.
    std::fflush(stdout);
    std::fflush(stderr);
    std::error_code ignored;
    // This is the directory of the running executable. If the link cannot be read, the path is
    // empty and every entry in `directories` is skipped, leaving only PATH.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path();
    std::string tried;
    for (const auto& directory : self.empty() ? std::vector<std::string>{} : directories) {
        const std::filesystem::path candidate =
            (self / directory / program).lexically_normal();
        // A missing candidate is noted for the final message, and the next directory is tried.
        if (!std::filesystem::exists(candidate, ignored)) {
            tried += (tried.empty() ? "" : ", ") + candidate.string();
            continue;
        }
        // execv returns only on failure. A file that exists but cannot be started ends the search
        // with that error instead of trying the later directories or PATH.
        const auto argv = argvOf(candidate.string(), arguments);
        ::execv(candidate.c_str(), argv.data());
        return "cannot run " + candidate.string() + ": " + std::strerror(errno);
    }
    if (searchPath) {
        const auto argv = argvOf(program, arguments);
        ::execvp(program.c_str(), argv.data());
        // ENOENT means no PATH entry held the program, which counts as not installed; any other
        // error, such as lacking permission, is reported as it stands.
        if (errno != ENOENT) return "cannot run " + program + ": " + std::strerror(errno);
        tried += (tried.empty() ? "" : ", ") + std::string("PATH");
    }
    // For example, with one missing directory candidate and a PATH search: "<program> is not
    // installed (looked in /opt/x/<program>, PATH)".
    return program + " is not installed (looked in " + tried + ")";
}

}  // namespace orvex::cli
