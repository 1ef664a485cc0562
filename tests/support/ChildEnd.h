#pragma once

#include <QByteArray>

// A test whose process must end in a certain way (through ProgramEnd, with
// or without its exit handlers) runs that end again in a child process: this
// test program with only the current test, on the same root, with
// `variable` set, by which the test knows it is the child.

// How the child ended: its exit code (-1 for a crash or a hang) and what it
// wrote, its log included.
struct ChildEnd
{
    int exitCode = -1;
    QByteArray output;
};

ChildEnd runThisTestAsChild(const char* variable, const QByteArray& value = "1");

// The root's record of the end ("/end.record"): a line appended as it
// happens, so that a process ended without freeing anything keeps it.
void noteEnd(const char* line);
// Notes "exit handlers" once the process runs its exit handlers.
void noteExitHandlers();
// The record so far.
QByteArray endRecord();
