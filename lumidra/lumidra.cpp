// Lumidra: tests DNS servers for their response time and proposes the two best.

#include "Application.h"
#include "EchoClient.h"
#include "ProgramWindows.h"
#include "Unit1.h"

int main(int argc, char** argv) {
    net::KeepReceiveTimestampsOn();
    ui::Application app(argc, argv);
    ui::ProgramWindows windows;
    windows.Form1->show();
    return app.exec();
}
