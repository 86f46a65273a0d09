#pragma once
// Every notice the main window shows also goes to the program's standard error, where a tool
// that started the program (the run command's kelvanctl) or a terminal reads it: one line
// "Kelvan notice (KIND): " with the notice's first paragraph, then its other lines, each indented
// by two spaces. Without a standard error it is not written.

#include <string>

// What a notice is about; the KIND of its first line.
enum NoticeKind {
    NoticePluginNotLoaded,  // "plug-in not loaded": the plug-in could not be loaded at the start
    NoticeDriver,           // "driver": the driver is not usable
    NoticePluginFaulted,    // "plug-in faulted": switched off while the program ran
    NoticePluginSlow,       // "plug-in slow": slower than real time, still switched on
    NoticePluginNotReturning  // "plug-in not returning": a call on the window's thread is out
};

const wchar_t* NoticeKindName(NoticeKind kind);

// The lines written for a notice, with their line ends.
std::string NoticeLogText(NoticeKind kind, const std::wstring& text);

// Thread: GUI, or the engine's watchdog when the GUI thread is the stuck one. Real time: no.
// Writes them to standard error, in one write.
void LogNotice(NoticeKind kind, const std::wstring& text);
