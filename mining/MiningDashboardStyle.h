/*
 * Holds the dashboard's look as string constants. One style sheet is set on the whole dashboard
 * and keyed by the object names the widget code gives its children. Two inline sheets switch the
 * pool pill between its reachable and unreachable faces.
 */
#pragma once

// The dashboard's look: its style sheet and the two faces of the pool pill.
namespace MiningDashboardStyle {

// The selectors match object names such as StatCard, Pill, Mine and TrainStatus. They also match
// two dynamic properties, mining on the Mine button and ready on TrainStatus, which only take
// effect once the widget is unpolished and polished again after setProperty. The caller reads this
// text with fromLatin1, so it must keep to Latin-1 characters.
inline constexpr char kStyleSheet[] = R"(
MiningDashboardWidget { background: #04060f; }
QFrame#StatCard { background: rgba(255,255,255,0.035); border: 1px solid rgba(255,255,255,0.08); border-radius: 14px; }
QFrame#StatCard:hover { border: 1px solid rgba(22,217,195,0.55); background: rgba(22,217,195,0.06); }
QLabel#StatTitle { color: #8aa0b6; font-size: 11px; font-weight: 600; letter-spacing: 1px; }
QLabel#StatValue { color: #eaf2fb; font-size: 25px; font-weight: 700; }
QLabel#HeroTitle { color: #ffffff; font-size: 30px; font-weight: 800; letter-spacing: 0.5px; }
QLabel#HeroSub { color: #b7c6d8; font-size: 13px; }
QLabel#Pill { color: #16d9c3; font-size: 12px; font-weight: 600; background: rgba(22,217,195,0.10); border: 1px solid rgba(22,217,195,0.45); border-radius: 11px; padding: 3px 12px; }
QLabel#Mono { color: #cfe0f0; font-family: monospace; font-size: 12px; }
QPushButton#Mine { background: #16d9c3; color: #04121a; font-weight: 700; border: none; border-radius: 10px; padding: 10px 22px; font-size: 14px; }
QPushButton#Mine:hover { background: #34e6d2; }
QPushButton#Mine[mining="true"] { background: #ff6b6b; color: #1a0606; }
QPushButton#Ghost { background: rgba(255,255,255,0.05); color: #cfe0f0; border: 1px solid rgba(255,255,255,0.14); border-radius: 10px; padding: 9px 18px; }
QPushButton#Ghost:hover { border-color: rgba(58,155,255,0.6); color: #ffffff; }
QPushButton#Copy { background: transparent; color: #16d9c3; border: 1px solid rgba(22,217,195,0.4); border-radius: 8px; padding: 3px 10px; }
QPlainTextEdit#Log { background: #060a16; color: #9fe9dc; border: 1px solid rgba(255,255,255,0.08); border-radius: 10px; font-family: monospace; font-size: 11px; }
QFrame#TrainCard { background: rgba(58,155,255,0.05); border: 1px solid rgba(58,155,255,0.22); border-radius: 14px; }
QLabel#TrainTitle { color: #eaf2fb; font-size: 15px; font-weight: 700; }
QLabel#TrainStatus { color: #8aa0b6; font-size: 12px; }
QLabel#TrainStatus[ready="true"] { color: #16d9c3; }
QPushButton#TrainPrimary { background: #3a9bff; color: #04121a; font-weight: 700; border: none; border-radius: 10px; padding: 9px 18px; font-size: 13px; }
QPushButton#TrainPrimary:hover { background: #5cb0ff; }
QPushButton#TrainPrimary:disabled { background: rgba(58,155,255,0.25); color: #6f8298; }
)";

// Set directly on the pill, this sheet overrides its #Pill rule. It repeats the radius, padding
// and font, so the pill keeps its shape and only its colours change between the two faces.
inline constexpr char kPillOnline[] =
    "color:#16d9c3; background:rgba(22,217,195,0.10);border:1px solid rgba(22,217,195,0.45); "
    "border-radius:11px; padding:3px 12px;font-size:12px; font-weight:600;";
inline constexpr char kPillOffline[] =
    "color:#ff8a8a; background:rgba(255,107,107,0.10);border:1px solid rgba(255,107,107,0.45); "
    "border-radius:11px; padding:3px 12px;font-size:12px; font-weight:600;";

} // namespace MiningDashboardStyle
