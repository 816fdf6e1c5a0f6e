#include "RunInFolder.h"

#include "Measurement.h"
#include "TempDir.h"
#include "TestRun.h"

namespace testing_support {

FolderRun RunInFolder(const std::string& serverList, const std::string& settings,
                      const net::RequestClientFactory& createEchoClient) {
    TempDir dir;
    CurrentDirectory cwd(dir.path());
    dir.write("nameserver.txt", serverList);
    dir.write("lumidra.ini", settings);
    FolderRun run;
    nameserver::RunResponseTest(run.view, createEchoClient, dir.file("lumidra.ini"), "");
    run.checkedList =
        dir.exists("nameserver_checked.txt") ? dir.read("nameserver_checked.txt") : "<none>";
    return run;
}

}  // namespace testing_support
