#pragma once
// The song's beat times and the conversion between seconds and chart columns.
//
// A chart column is one 16th note: four columns to a beat, column 0 on the first beat,
// and with downbeat-aligned beats every column divisible by 16 starts a bar of four.
// Between beats the mapping is linear; before the first and after the last beat it
// extrapolates with the first and last beat interval.
//
// A plain value: made by the transcription worker, read by the tab grid, the player's
// playhead and the self-test on whichever thread holds the copy.
#include <vector>

class Timeline {
public:
    // Tempo of the even grid a timeline falls back to when its beat times are unusable.
    static constexpr double fallbackBpm = 120;

    Timeline() = default;
    // Beat times in seconds, ascending. Two or more times that are not all finite and
    // strictly increasing (a damaged beats file) would make the mapping divide by zero or
    // run backwards, so the timeline falls back to the even grid at `fallbackBpm` from 0 s.
    // Fewer than two beats are kept as they are: every time then maps to column 0.
    explicit Timeline(std::vector<double> beatTimesSeconds);

    // Beats at 60 / bpm seconds apart starting at 0 s; a bpm that is not a positive finite
    // number gives the grid at `fallbackBpm`.
    static Timeline evenGrid(double bpm);

    const std::vector<double>& beats() const { return beats_; }

    // Seconds at a (fractional) column; 0 with fewer than two beats.
    double time(double atColumn) const;
    // The fractional column of a time in seconds (negative before the first beat); the
    // inverse of time(atColumn). 0 with fewer than two beats. Finds the beat interval by
    // binary search because the player calls it while drawing.
    double column(double atTimeSeconds) const;

    // Extends `beats` backwards by whole beat intervals until the first beat is at or before
    // 0 s and the first downbeat sits at an index divisible by 4, so that bars of 16 columns
    // start on downbeats. Beats that are not finite and strictly increasing, or that would
    // need an absurd number of beats in front, are returned unchanged.
    static std::vector<double> downbeatAligned(std::vector<double> beats, const std::vector<double>& downbeats);

    // True for a list of finite, strictly increasing times (an empty or one-element list too).
    static bool isStrictlyIncreasingAndFinite(const std::vector<double>& times);

    bool operator==(const Timeline&) const = default;

private:
    std::vector<double> beats_;
};
