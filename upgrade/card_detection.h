#pragma once
// Card detection: finds the drives that hold the device's SD card, and the card layout test.
//
// Card layout, from the root folder of the card's drive (for E: the entry "\private" is
// E:\private):
//   "\private"                              folder, present on every card
//   "\korvane.dol"                          loader of the older layout (file or folder)
//   "zulp.dol" in the root folder           loader of the current layout (file or folder)
//   "\zulp.xml"                             manifest with the installed version
//   "\private\wii\title\rupe\content.bin"   channel file of the older layout
//   "\private\wii\title\rupe"               folder of that channel file

#include <string_view>

// The list that card detection adds its entries to; the drive selection page's drop-down list
// implements it.
class DriveList {
 public:
  virtual ~DriveList() = default;
  // Adds one entry with this text (the list keeps its entries sorted by text).
  virtual void AddString(std::u16string_view text) = 0;
};

// Examines every drive and adds one entry, the drive name such as "E:", for each drive that
// holds the card: a removable drive with the card layout, removable media and its volume on a
// single disk. Neither empties the list nor selects an entry. True when at least one entry was
// added during this call.
bool FindCardDrives(DriveList& driveList);

// True when the drive (named as "E:") carries the card layout: "\private" is a folder and at
// least one of the two loader files exists, whatever its kind.
bool IsUpgradeCard(std::u16string_view driveName);
