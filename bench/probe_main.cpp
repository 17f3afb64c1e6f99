// SPDX-License-Identifier: MIT
// probe_main.cpp: vantrel-probe, the console as built for the benchmarks: the same program
// with the probe on its output view (probe.cpp), which bench/run and the end-to-end checks of
// what is on the screen start in place of vantrel.
#include <errno.h>

#include <QGuiApplication>

#include "probe.h"

int VantrelMain(int argc, char* argv[]);

int main(int argc, char* argv[]) {
    // Named as the installed program, so its window is vantrel's to the desktop too: the
    // window class on X11, the application id on Wayland (which Qt takes from the file name).
    static char szName[] = "vantrel";
    program_invocation_short_name = szName;
    QGuiApplication::setDesktopFileName(QStringLiteral("vantrel"));
    QtProbeUseDriver();
    return VantrelMain(argc, argv);
}
