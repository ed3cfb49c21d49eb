#include "support/tray/FormSteps.h"

#include <QTest>

#include <gtest/gtest.h>

QWidget* FindWidget(QDialog& form, const std::string& name)
{
    return form.findChild<QWidget*>(QString::fromStdString(name));
}

void ExpectPlaces(QDialog& form, std::initializer_list<XPlace> places)
{
    for (const XPlace& place : places) {
        SCOPED_TRACE(place.Name);
        QWidget* widget = FindWidget(form, place.Name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), place.Geometry);
    }
}

namespace {

QWidget& FocusTarget(QDialog& form)
{
    QWidget* focus = form.focusWidget();
    return focus ? *focus : form;
}

}  // namespace

void TypeKeys(QDialog& form, const std::string& text)
{
    for (char c : text) QTest::keyClick(&FocusTarget(form), c);
}

void PressKey(QDialog& form, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(&FocusTarget(form), key, modifiers);
}

void ClickWidget(QDialog& form, const std::string& name)
{
    QWidget* widget = FindWidget(form, name);
    ASSERT_NE(widget, nullptr) << name;
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

ZScriptedHost::Step Type(const std::string& text)
{
    return [text](QDialog& form) { TypeKeys(form, text); };
}

ZScriptedHost::Step Press(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    return [key, modifiers](QDialog& form) { PressKey(form, key, modifiers); };
}

ZScriptedHost::Step Click(const std::string& name)
{
    return [name](QDialog& form) { ClickWidget(form, name); };
}

ZScriptedHost::Step ClickTag(int tag) { return Click("btn" + std::to_string(tag)); }
