/*
 * Gives the response test a throwaway folder with a server list and a settings file in it. One
 * function runs the test there and hands back what it showed and wrote; the other only prepares
 * the files and the setup, and leaves the run to its caller.
 */
#include "RunInFolder.h"

#include "Measurement.h"
#include "TempDir.h"
#include "TestRun.h"

namespace testing_support {

FolderRun RunInFolder(const std::string& serverList, const std::string& settings,
                      const net::RequestClientFactory& createEchoClient) {
    TempDir dir;
    // Declared after `dir`, so destroyed before it: the process leaves the folder before the
    // folder is removed.
    CurrentDirectory cwd(dir.path());
    dir.write("nameserver.txt", serverList);
    dir.write("lumidra.ini", settings);
    FolderRun run;
    nameserver::RunResponseTest(run.view, createEchoClient, dir.file("lumidra.ini"), "");
    // The marker tells a run that wrote no list from one that wrote an empty list.
    run.checkedList =
        dir.exists("nameserver_checked.txt") ? dir.read("nameserver_checked.txt") : "<none>";
    return run;
}

nameserver::RunSetup DnsRunSetup(const TempDir& dir, const std::vector<std::string>& entries,
                                 int rounds, int timeoutMs, const std::string& authorityFile) {
    std::string list;
    // Each entry ends in CRLF, the last one too: {"a", "b"} becomes "a\r\nb\r\n".
    for (const std::string& entry : entries)
        list += entry + "\r\n";
    dir.write("nameserver.txt", list);
    dir.write("lumidra.ini", "");
    nameserver::RunSetup setup;
    // The setup names files inside `dir`, so `dir` has to outlive the run.
    setup.settingsFile = dir.file("lumidra.ini");
    setup.listFile = dir.file("nameserver.txt");
    setup.checkedFile = dir.file("checked.txt");
    setup.timeoutMs = timeoutMs;
    setup.rounds = rounds;
    setup.method = net::Method::Dns;
    setup.queryName = "www.zone.test";
    setup.authorityFile = authorityFile;
    return setup;
}

}  // namespace testing_support
