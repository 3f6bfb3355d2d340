#pragma once

#include <QString>

// How the dashboard's cards write their numbers, and how a card's shown value
// eases towards a new target. Pure functions, so the cards' rules can be
// checked without a screen.
namespace MiningStatFormat {

// 1.2k, 3.45M, 6.78B; below 1000 the value rounded half away from zero.
QString fmtCompact(double x);
// "12.35 VLM"; from 1000 on the compact form ("1.2k VLM").
QString fmtVlm(double x);
// "999.00 H/s", "1.00 kH/s", "2.50 MH/s".
QString fmtHashrate(double x);
// The value a card shows after one animation tick: 18 % of the remaining
// distance, landing exactly on the target once the rest drops below
// max(0.0001 × |target|, 0.5), so every card arrives after a bounded number of ticks.
// A step that would leave the finite numbers lands on the target instead, and
// so does a swing more than 10^30 times that tolerance.
double easeStep(double shown, double target);

} // namespace MiningStatFormat
