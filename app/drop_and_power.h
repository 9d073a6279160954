#pragma once
// Files dropped on the window and the power events. A dropped path is classified into a
// DragonDropFile entry of a payload; the payload is offered to the application object at the drop
// point. The battery state and the system's sleep and wake reach the application object too.
// Drags that start inside the window stay inside the program (no pointers travel through the
// window system).
// Thread: main.

#include "foundation/wide_string.h"
#include "gui/gui_dragon_drop.h"

#include <string>
#include <vector>

// Classifies `path` and adds an entry to `payload` when it is a folder, a playlist, an audio file or
// an image; adds nothing for a missing path or another kind of file. Returns: whether it added one.
bool AddDroppedFile(const char16_t* path, CGUIDragonDrop* payload);

// A drag item of kind 2 for files dropped in from outside; it is not modal (the shell passes the drop
// on at once). The caller owns it.
CGUIDragonDrop* NewFileDrag();
// The files a drag item of kind 2 carries (none for other kinds).
std::vector<DragonDropFile*> DroppedFiles(const CGUIDragonDrop* drag);

// Forwarders to the application object (nothing, or false, while there is none).
bool DropPayloadAt(CGUIDragonDrop* payload, int x, int y);
bool CanDropPayloadAt(CGUIDragonDrop* payload, int x, int y);
void TrackDragOver(CGUIDragonDrop* payload, int x, int y);
void EndDragOver(int x, int y);
bool DropOnAddCrateButton(CGUIDragonDrop* payload);

// Files dropped together at the window point: classified into one payload of kind 2 and offered
// there. The files that are no song, playlist, picture or folder are named in the status bar as not
// added. Returns: true when the drop was taken; otherwise the payload is deleted (the drop was
// cancelled).
bool ReceiveDroppedFiles(const std::vector<std::string>& utf8Paths, int x, int y);
// The status bar's text for dropped files that were not added.
std::u16string RefusedFilesText(const std::vector<std::string>& utf8Paths);

// Reads the battery once, registers for sleep and wake; and the reverse. CheckPowerSource reads the
// battery again and tells the application object; ProcessPowerEvents handles the sleep and wake
// messages that arrived (once per GUI tick).
void SetUpPowerNotifications();
void RemovePowerNotifications();
bool ArePowerNotificationsRegistered();
void CheckPowerSource();
void ProcessPowerEvents();
// Where the battery is read from (tests).
void SetPowerSupplyRoot(const std::string& root);
