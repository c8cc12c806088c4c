// The demo: the launcher against simulated community services on 127.0.0.1,
// with a private data folder and a generated FiveM tree, all in one demo
// folder that is removed at exit. This process (dalvo-demo) supervises: it
// makes the folder, serves the services, runs the launcher (dalvo-launcher
// beside this executable, with this one's arguments) as a child pointed at
// them, passes SIGTERM and SIGINT on to it, and cleans up when it ends.
//
// On standard output, before the launcher's own lines:
//   DALVO_DEMO_DIR=<the demo folder>
//   DALVO_DEMO_URL=<the demo's control page>
// Knobs: DALVO_DEMO_CACHE_MB (the archive's size, default 300) and
// DALVO_DEMO_CACHE_KBPS (the CDN's rate cap, default 6144; 0 for none).
#pragma once

namespace dalvo::demo {

// Runs the demo; the launcher's exit code.
int run(int argc, char** argv);

}  // namespace dalvo::demo
