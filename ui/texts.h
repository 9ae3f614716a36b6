// The window's own texts, as the code page 932 bytes they are.
#pragma once

namespace texts {

inline constexpr char kStart[] = "\x8a\x4a\x8e\x6e"; // 開始
inline constexpr char kStop[] = "\x92\xe2\x8e\x7e";  // 停止
inline constexpr char kBreakAfter[] =
    "       \x82\xcc\x8c\xe3\x82\xc5\x89\xfc\x8d\x73"; // の後で改行
inline constexpr char kBreakBefore[] =
    "       \x82\xcc\x91\x4f\x82\xc5\x89\xfc\x8d\x73"; // の前で改行
// ＭＳ Ｐゴシック
inline constexpr char kFontName[] = "\x82\x6c\x82\x72 \x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e";

// What a screen reader says each control is for; nothing draws them.
inline constexpr char kNamePortDefinition[] =
    "\x83\x7c\x81\x5b\x83\x67\x92\xe8\x8b\x60"; // ポート定義
inline constexpr char kNameToken[] =
    "\x8b\xe6\x90\xd8\x82\xe8\x83\x67\x81\x5b\x83\x4e\x83\x93";            // 区切りトークン
inline constexpr char kNameLiveLog[] = "\x8e\xf3\x90\x4d\x83\x8d\x83\x4f"; // 受信ログ
inline constexpr char kNameFrameView[] =
    "\x83\x74\x83\x8c\x81\x5b\x83\x80\x95\x5c\x8e\xa6"; // フレーム表示

// Keys (with Alt) that reach the controls without the mouse, the Tab key passing the button and
// the fields by: start or stop, the port definition, the token, the check box.
inline constexpr char kKeyStart = 'S';
inline constexpr char kKeyPort = 'P';
inline constexpr char kKeyToken = 'T';
inline constexpr char kKeyBreak = 'B';

} // namespace texts
