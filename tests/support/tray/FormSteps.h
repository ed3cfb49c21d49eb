// Steps of a scripted run, acting on the real widgets of the form that is shown: keys go to the widget that
// holds the form's focus (as a reader's or operator's keystrokes would), clicks to a widget by name.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include <QDialog>
#include <QWidget>

#include "support/tray/ScriptedModalHost.h"

// The widget of the form named name (its object name), or nullptr.
QWidget* FindWidget(QDialog& form, const std::string& name);

// Where a widget of a form must be.
struct XPlace {
    const char* Name;
    QRect Geometry;
};
// Checks that every named widget is there, at its place and of its size.
void ExpectPlaces(QDialog& form, std::initializer_list<XPlace> places);

// Each character typed as one key press and release (digits, letters, ";", "=", "?", "%", "^" ...).
void TypeKeys(QDialog& form, const std::string& text);
void PressKey(QDialog& form, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void ClickWidget(QDialog& form, const std::string& name);

ZScriptedHost::Step Type(const std::string& text);
ZScriptedHost::Step Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
ZScriptedHost::Step Click(const std::string& name);
// Clicks the keypad button with the tag ("btn<tag>").
ZScriptedHost::Step ClickTag(int tag);
