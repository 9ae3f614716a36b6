// The pieces of a frame index read back whole, for comparing with the rule as stated.
#pragma once

#include "frame_index.h"
#include "tstrings.h"

#include <string>
#include <vector>

// Gathers one piece's text by reading from offset 0 over its full Length and appending every span
// the callback receives, so a piece delivered in several spans comes back as one string.
inline std::string PieceText(const FrameIndex& index, std::int64_t piece) {
    std::string text;
    index.Read(piece, 0, index.Length(piece), [&](std::string_view span) {
        text.append(span);
        return true;
    });
    return text;
}

// Returns each piece's text in index order, from 0 up to Count() minus one.
inline std::vector<std::string> Pieces(const FrameIndex& index) {
    std::vector<std::string> pieces;
    for (std::int64_t i = 0; i < index.Count(); ++i)
        pieces.push_back(PieceText(index, i));
    return pieces;
}

// Builds a TStrings from the given lines and cuts over all of them, so each piece can be checked
// against the expected text directly.
inline std::vector<std::string> CutFrames(const std::vector<std::string>& lines,
                                          std::string_view token, bool breakBefore) {
    TStrings store;
    for (const std::string& line : lines)
        store.Add(line);
    return Pieces(*FrameIndex::Cut(store, store.Count(), token, breakBefore));
}
