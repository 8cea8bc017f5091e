#pragma once
// Dialog templates of the four pages and the ids of their controls.

inline constexpr unsigned IDD_INSTRUCTION_PAGE = 103;
inline constexpr unsigned IDD_DRIVE_SELECTION_PAGE = 104;
inline constexpr unsigned IDD_DOWNLOADING_PAGE = 105;
inline constexpr unsigned IDD_FINISH_PAGE = 106;

// Drive selection page.
inline constexpr int IDC_DRIVE_LABEL = 1001;
inline constexpr int IDC_DRIVE_HINT = 1006;
inline constexpr int IDC_DRIVE_LIST = 1008;
// Downloading page.
inline constexpr int IDC_SECOND_LINE = 1002;
inline constexpr int IDC_PROGRESS = 1003;
inline constexpr int IDC_STATUS = 1007;
// Finish page.
inline constexpr int IDC_DISCONNECT = 1004;
inline constexpr int IDC_FINISH_TEXT = 1005;
// Instruction page.
inline constexpr int IDC_INSTRUCTION1 = 1009;
inline constexpr int IDC_INSTRUCTION2 = 1010;
