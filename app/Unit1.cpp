// TForm1: binds the event names of Form1's description to its methods, each of which only
// runs the workflow action of the same name.
#include "app/Unit1.h"

#include "workflow/Workflow.h"

TForm1::TForm1(Application& application)
    : Form(application, Form1Description), platform_(application, *this) {}

void TForm1::Create() {
    BindEvent("Image2Click", [this] { Image2Click(); });
    BindEvent("Image3Click", [this] { Image3Click(); });
    BindEvent("Image4Click", [this] { Image4Click(); });
    BindEvent("FormActivate", [this] { FormActivate(); });
    Form::Create();
    Image1 = &FindImage("Image1");
    Image2 = &FindImage("Image2");
    Image3 = &FindImage("Image3");
    Image4 = &FindImage("Image4");
    Edit1 = &FindEdit("Edit1");
    OpenDialog1 = &FindOpenDialog("OpenDialog1");
}

void TForm1::Image2Click() {
    ::Image2Click(platform_);
}

void TForm1::Image3Click() {
    ::Image3Click(platform_);
}

void TForm1::Image4Click() {
    ::Image4Click(platform_);
}

void TForm1::FormActivate() {
    ::FormActivate(platform_);
}
