// Entry point of the App library, called by the host program once it has
// created the application object.
#pragma once

extern "C" int corvane_app_main(int argc, char** argv);
