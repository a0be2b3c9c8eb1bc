// A recording stand-in for the platform: every call is logged as one line of text, the chooser
// answers from a script, and any operation can be told to fail with a given error.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Platform.h"

class FakePlatform : public Platform {
public:
    std::vector<std::string> calls;        // "ChooseFile", "Duplicate(a -> b)", ...
    std::deque<std::string> chooserAnswers;  // next showings: a path confirms, "" cancels
    std::vector<std::string> chooserList;  // the chooser's list of selected paths
    std::map<std::string, std::function<void()>> failures;  // call text -> raises

    bool ChooseFile() override {
        Record("ChooseFile");
        chooserList.clear();
        std::string answer;
        if (!chooserAnswers.empty()) {
            answer = chooserAnswers.front();
            chooserAnswers.pop_front();
        }
        if (answer.empty()) {
            return false;
        }
        chooserList.push_back(answer);
        return true;
    }

    std::string ChosenFile(int index) override {
        Record("ChosenFile(" + std::to_string(index) + ")");
        if (index < 0 || static_cast<size_t>(index) >= chooserList.size()) {
            throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
        }
        return chooserList[static_cast<size_t>(index)];
    }

    void SetStatusText(const std::string& text) override { Record("Status(" + text + ")"); }

    void CloseWindow() override { Record("CloseWindow"); }

    void DuplicateFile(const std::string& source, const std::string& destination) override {
        Record("Duplicate(" + source + " -> " + destination + ")");
    }

    void RemoveFile(const std::string& path) override { Record("Remove(" + path + ")"); }

    void LaunchProgram(const std::string& fileName, const std::string& parameters,
                       const std::string& directory, int showCmd) override {
        Record("Launch(" + fileName + " | " + parameters + " | " + directory + " | " +
               std::to_string(showCmd) + ")");
    }

    // Calls recorded since the last Take, which then starts a fresh log.
    std::vector<std::string> Take() {
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }

private:
    void Record(const std::string& call) {
        calls.push_back(call);
        auto failure = failures.find(call);
        if (failure != failures.end()) {
            failure->second();
        }
    }
};
