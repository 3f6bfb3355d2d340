#pragma once

class QString;
class QWidget;

// A screen taller than its tab at the window's smallest size sits in a scroll
// area: every control keeps its own size and the tab scrolls instead of
// squeezing them into one another.
namespace ScrollingPage {

// Fills `page` with a frameless scroll area named `name` and returns the
// widget inside it, which takes the screen's own layout.
QWidget* install(QWidget* page, const QString& name);

} // namespace ScrollingPage
