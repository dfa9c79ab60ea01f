// Entry point of the App library, called by the host program once it has
// created the application object.
#pragma once

extern "C" int corvane_app_main(int argc, char** argv);

class QQmlEngine;

// What every engine that shows the screens needs: the module's import path
// and the QR image provider. The program and the screen tests share it.
void prepareQmlEngine(QQmlEngine& engine);
