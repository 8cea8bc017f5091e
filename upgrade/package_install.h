#pragma once
// The package installation: puts the downloaded update package onto the card and clears away
// what is left of the older card layout. Both run on the upgrade worker thread.

#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/held_volume.h"

class CWnd;

// Extracts every entry of the package (a ZIP archive) into the root folder of the card, one bar
// step per entry; the bar's range becomes 0 .. entry count. Once every
// other entry is installed, the older layout's files are removed (RemoveLegacyFiles), and a root
// "zulp.xml" in the package, the card's manifest, is written last, whole or not at all: a card is
// never marked as upgraded while anything of the upgrade is missing, so a run cut short at any
// point is completed by the next. Before answering true everything written is on the card's
// device, not only in the system's cache.
// A package that cannot be opened shows the "[ERROR_EXTRACT]" box and leaves the bar alone; an
// entry that cannot be installed stops the installation with the bar full and the
// "[ERROR_EXTRACT_2]" box. So does, before anything is written, a card that is no longer the
// volume the drive was bound to, or a package that does not fit the card's free space. The boxes
// are owned by the main window; this waits until the user has closed the box, then answers false.
// Entries already written stay, a failed one leaves the file it was to replace as it was; the
// older layout stays unless only the manifest failed; the package file stays.
//
// The card is the one `card` holds: every entry, the removal of the older layout and the flushes
// go through its root, never through its drive letter.
bool InstallPackage(platform::File package, const platform::HeldVolume& card, CWnd& progressBar,
                    std::u16string_view packageName);
// The same for a caller that holds no card: the drive (such as u"E:") is held for the length of
// the installation. The package by its path, or already open (taken over; `packageName` names
// it in the log).
bool InstallPackage(std::u16string packagePath, std::u16string driveName, CWnd& progressBar);
bool InstallPackage(platform::File package, std::u16string driveName, CWnd& progressBar,
                    std::u16string_view packageName);

// Deletes the older layout's loader "\korvane.dol" and channel file
// "\private\wii\title\rupe\content.bin" from the card held, then removes the channel file's
// folder when it is empty. All three always run, in this order; nothing is reported, but what
// cannot be removed for another cause than its absence is logged. InstallPackage calls it before
// it writes the card's manifest.
void RemoveLegacyFiles(const platform::HeldVolume& card);
// The same for a caller that holds no card: the drive (such as u"E:") is held meanwhile.
void RemoveLegacyFiles(std::u16string driveName);
