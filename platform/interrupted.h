#pragma once

namespace tervalo {

// A stop asked of the program by SIGTERM (systemd, shutdown), SIGINT or SIGHUP: thrown through a
// run so that it cleans up, and deliberately no std::exception, so that no step that reports
// failures and goes on can swallow it.
struct Interrupted {
    int signal;
};

}  // namespace tervalo
