#pragma once

class QString;
class QWidget;

// A screen taller than its tab at the window's smallest size sits in a scroll
// area: every control keeps its own size and the tab scrolls instead of
// squeezing them into one another.
//
// A list or a spin box on such a page takes the mouse wheel only while it has
// the keyboard focus; a turn over any other goes to the page, which scrolls.
// Scrolling past a list must not pick another entry in it: the paying account
// or the fee would change under the pointer without the user seeing it.
namespace ScrollingPage {

// Fills `page` with a frameless scroll area named `name` and returns the
// widget inside it, which takes the screen's own layout. The wheel rule holds
// for every widget put inside it, also one added later.
QWidget* install(QWidget* page, const QString& name);

} // namespace ScrollingPage
