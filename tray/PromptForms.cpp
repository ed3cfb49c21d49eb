#include "tray/PromptForms.h"

#include "core/Format.h"
#include "core/_VuqControlBuf.h"

XFormLists::~XFormLists()
{
    for (XStringList* list : {&Buttons, &Fields, &Controls, &Responses, &Activities, &Messages}) WipeList(*list);
}

ZPromptForms::ZPromptForms(XModalHost* host)
    : FHost(host ? *host : FExecHost),
      Patent(FHost),
      Keyboard(Patent, FHost),
      Input(Keyboard, Patent, FHost),
      Manage(Patent, FHost),
      Message(Patent, FHost),
      ActiveMenu(Patent, FHost)
{
}

std::string ZPromptForms::RunForm(std::int32_t type, XFormLists& lists, const XFormBuild& build)
{
    FHost.Reopen();
    switch (type) {
    case cmtInvoke:
        return Input.Run(lists.Buttons, lists.Fields, lists.Controls, lists.Responses, lists.Activities,
                         build.ServiceBuild, build.TrayBuild, build.ServiceIP, build.ServiceMAC);
    case cmtInvokeManager:
        return Manage.Run(lists.Buttons, lists.Fields, lists.Controls, lists.Responses, lists.Activities,
                          build.ServiceBuild, build.TrayBuild, build.ServiceIP, build.ServiceMAC);
    case cmtInvokeActiveMenu:
        return ActiveMenu.Run(lists.Buttons, lists.Fields, lists.Controls, lists.Responses, lists.Activities,
                              build.ServiceBuild, build.TrayBuild, build.ServiceIP, build.ServiceMAC);
    case cmtInvokeMessage:
        Message.Run(lists.Buttons, lists.Messages, lists.Responses, lists.Activities, build.ServiceBuild,
                    build.TrayBuild, build.ServiceIP, build.ServiceMAC);
        return std::string();
    default: return Format("No form for message type %d", type);
    }
}
