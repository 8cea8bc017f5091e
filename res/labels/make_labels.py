#!/usr/bin/env python3
"""Writes the two label files, english.lbl and japanese.lbl, in the label file layout:
UTF-16LE with a byte-order mark; each entry "[KEY]" CR LF text "~"; CR LF CR LF between entries.
Run it from this folder after changing a text; the .lbl files are what the build embeds."""

CRLF = "\r\n"

ENGLISH = [
    ("TITLE", "Hexley Wii Upgrade Utility"),
    ("ABOUT_TITLE", "About Hexley Wii Upgrade Utility"),
    ("ABOUT_LBL", "Hexley Wii Update Utility"),
    ("COPYRIGHT", "Copyright (C) 2026 The Pelmo Upgrader developers"),
    ("OK", "OK"),
    ("INSTRUCTION_TITLE", "This utility will update your Hexley Wii SD card with the latest version of Hexley Wii."),
    ("INSTRUCTION1", "Please insert your Hexley Wii SD Card into an SD card reader."),
    ("INSTRUCTION2", "Once inserted, continue by selecting NEXT."),
    ("DRIVE_SEL_TITLE", "Hexley Wii SD Card information:"),
    ("DRIVE_SEL_LBL1", "Your Hexley Wii SD card is inserted in Drive:"),
    ("DRIVE_SEL_LBL2", "To upgrade, continue by selecting NEXT."),
    ("DRIVE_SEL_ERR", "Hexley Wii SD Card could not be found."),
    ("DOWNLOAD_TITLE", "Hexley Wii version check in progress..."),
    ("LATEST_VERSION", "You already have the latest version of Hexley Wii installed."),
    ("FORMAT_MSG_DL", "Downloading Hexley Wii update."),
    ("FORMAT_MSG_EXT", "Performing Hexley Wii update."),
    ("FORMAT_ERROR", "Error occurred while upgrading the Hexley Wii SD Card."),
    ("DOWNLOAD_MSG_DL", "Downloading Hexley Wii update."),
    ("EXTRACT_MSG", "Performing Hexley Wii update."),
    ("ERROR_DOWNLOAD", "Error occurred while upgrading the Hexley Wii SD Card."),
    ("ERROR_EXTRACT", "Error occurred while extracting Hexley Wii update." + CRLF +
     "Restarting Hexley Wii Update Utility may fix the problem."),
    ("ERROR_EXTRACT_2", "Error occurred while extracting Hexley Wii update." + CRLF +
     "Please ensure the Hexley Wii SD Card is inserted and restart the Hexley Wii Update Utility."),
    ("FINISH_TITLE", "Hexley Wii upgrade information:"),
    # The file keeps one space after the full stop; the reader trims it.
    ("FINISH_MSG", "Your Hexley Wii SD Card has been successfully updated. "),
    ("FINISH_DISCONNECT", "Eject Hexley Wii SD Card."),
    ("FINISH_ERROR", "Error occurred while upgrading Hexley Wii."),
    ("ERROR_EJECT", "Error occurred while ejecting the Hexley Wii SD Card."),
    # Printed to standard error (after "pelmo-upgrader: ") when no window can be shown.
    ("NO_DISPLAY", "no display to show the wizard on: DISPLAY is not set, or the display cannot be opened."),
]

JAPANESE = [
    ("TITLE", "Orvend コルヴァーン(Wii用)アップグレーダー"),
    ("ABOUT_TITLE", "About Korvane Wii Upgrader"),
    ("ABOUT_LBL", "Korvane Wii Upgrader utility"),
    ("COPYRIGHT", "Copyright (C) 2026 The Pelmo Upgrader developers"),
    ("OK", "OK"),
    ("INSTRUCTION_TITLE", "作業前に下記をお読みください。"),
    ("INSTRUCTION1", "本アプリケーションは、コルヴァーンを最新バージョンに更新するアップグレーダーです。"),
    ("INSTRUCTION2", "作業を行う際は、パソコンのSDカードリーダーにコルヴァーンを挿入してください。" + CRLF + CRLF +
     "※コルヴァーンを挿入する際は、スイッチ（取扱説明書4ページ)を切り替えてください。スイッチ切り替え後のデータ破損などにつきましては保証外となりますので、十分に注意をした上で作業を行ってください。"),
    ("DRIVE_SEL_TITLE", "コルヴァーンステータス"),
    ("DRIVE_SEL_LBL1", "コルヴァーンを認識しました"),
    ("DRIVE_SEL_LBL2", "コルヴァーンが接続されているドライブを選択してください。"),
    ("DRIVE_SEL_ERR", "コルヴァーンが接続されていません。"),
    ("DOWNLOAD_TITLE", "コルヴァーンの書き込み処理を行います..."),
    ("FORMAT_MSG_DL", "アップグレード処理の初期化中です。"),
    ("FORMAT_MSG_EXT", "アップグレード処理の初期化完了。"),
    ("FORMAT_ERROR", "アップグレード中にエラーが発生しました。"),
    ("DOWNLOAD_MSG_DL", "アップグレードファイルをダウンロード中です。"),
    ("EXTRACT_MSG", "コルヴァーンをアップグレード中です。"),
    ("ERROR_DOWNLOAD", "アップグレードファイルのダウンロード中にエラーが発生しました"),
    ("ERROR_EXTRACT", "コルヴァーンのアップグレード中にエラーが発生しました。" + CRLF +
     "再度実行する事で正常に動作する場合があります。"),
    ("ERROR_EXTRACT_2", "コルヴァーンのアップグレード中にエラーが発生しました。" + CRLF +
     "コルヴァーンが正しくセットされている事を確認し、再度実行をしてください。"),
    ("FINISH_TITLE", "作業が完了しました"),
    ("FINISH_MSG", "コルヴァーンのアップグレードが完了しました。"),
    ("FINISH_DISCONNECT", "コルヴァーンを取り外してください"),
    ("FINISH_ERROR", "コルヴァーンのアップグレード中にエラーが発生しました。"),
    ("ERROR_EJECT", "コルヴァーンを取り外す際にエラーが発生しました"),
    ("LATEST_VERSION", "ご使用のコルヴァーン(Wii用)は最新バージョンです。"),
    ("NO_DISPLAY", "ウィザードを表示するディスプレイがありません。DISPLAY が設定されていないか、ディスプレイを開けません。"),
]


def write(path, entries):
    assert len(entries) == 28 and len({k for k, _ in entries}) == 28
    text = (CRLF + CRLF).join("[" + key + "]" + CRLF + value + "~" for key, value in entries)
    with open(path, "wb") as f:
        f.write(b"\xff\xfe" + text.encode("utf-16-le"))


if __name__ == "__main__":
    write("english.lbl", ENGLISH)
    write("japanese.lbl", JAPANESE)
