#pragma once
// The seams of the GUI test run under wine (scripts/windows), in builds configured with
// PELMO_TEST_SEAMS=ON only; in every other build ApplyTestSeams does nothing
// (app/win32/no_test_seams.cpp).
//
//   PELMO_TEST_UPDATE_HOST=127.0.0.1:<port>  the engine asks that update server
//   PELMO_TEST_CARD_READER=1                 every volume query gets the answers Windows gives
//                                            for a card in a USB reader (wine answers neither)
//   PELMO_TEST_REPORT=<file>                 the program writes there what the system says of
//                                            it at start: "dpi-aware 0|1", "dpi <n>",
//                                            "header <width>x<height>" (the header picture
//                                            that the wizard's sheet loads for that scale) and
//                                            "error-mode <hex>" (GetErrorMode); then, once the
//                                            sheet has drawn a header picture larger than the
//                                            system draws whole, "header-drawn <w>x<h>"
//   PELMO_TEST_TASKBAR=<file>                the taskbar button's calls are recorded there
//                                            ("button", "state <TBPF flags>", "value <n> 100",
//                                            "flash foreground 0|1"); wine's shell announces no
//                                            button, so the seam announces it once the bar moved

void ApplyTestSeams();
