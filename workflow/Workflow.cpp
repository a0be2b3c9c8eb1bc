// The workflow state, the path split and the four actions with their shared collection step.
#include "workflow/Workflow.h"

const char* const ConverterDataFile = "tolvane.dat";
const char* const InstalledConverter = "c:\\windows\\winmap.exe";
const char* const ConverterProgram = "winmap.exe";
const char* const ConverterDirectory = "c:\\windows";
const char* const ConverterOutputFolder = "c:\\windows\\";
const char* const MapExtension = ".map";
const char* const LaunchSwitch = "-bsp2map ";

namespace {

WorkflowState workflowState;

// SW_SHOWNORMAL: the converter's console is shown normally.
const int ShowNormal = 1;

// Position (1-based) of the last `c` in `s`, or 0 when there is none.
size_t LastPosition(const std::string& s, char c) {
    size_t i = s.size();
    while (i >= 1 && s[i - 1] != c) {
        i--;
    }
    return i;
}

// Quotes one command-line argument for the Windows C runtime's splitting rules: backslashes
// are literal except before a double quote, where 2n backslashes give n and 2n+1 give n and
// a literal quote.
std::string QuoteArgument(const std::string& arg) {
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

}  // namespace

WorkflowState& State() {
    return workflowState;
}

void SplitChosenPath(const std::string& path, WorkflowState& state) {
    size_t i = LastPosition(path, '\\');
    state.BspFileName = path.substr(i);
    state.BspFolder = path.substr(0, i);
    size_t j = LastPosition(state.BspFileName, '.');
    state.BspBaseName = j == 0 ? state.BspFileName : state.BspFileName.substr(0, j - 1);
}

std::string ConverterOutputPath(const WorkflowState& state) {
    return ConverterOutputFolder + state.BspBaseName + MapExtension;
}

std::string LaunchParameters(const std::string& path) {
    bool needsQuotes = path.find_first_of(" \t") != std::string::npos;
    return LaunchSwitch + (needsQuotes ? QuoteArgument(path) : path);
}

void CollectResult(Platform& platform) {
    WorkflowState& state = State();
    if (state.ConversionPending != 1) {
        return;
    }
    std::string output = ConverterOutputPath(state);
    platform.DuplicateFile(output, state.BspFolder);
    platform.RemoveFile(output);
    state.ConversionPending = 0;
}

void FormActivate(Platform& platform) {
    WorkflowState& state = State();
    state.BspOpened = 0;
    state.ConversionPending = 0;
    platform.DuplicateFile(ConverterDataFile, InstalledConverter);
}

void Image3Click(Platform& platform) {
    CollectResult(platform);
    if (!platform.ChooseFile()) {
        return;
    }
    std::string path = platform.ChosenFile(0);
    WorkflowState& state = State();
    SplitChosenPath(path, state);
    platform.SetStatusText(path);
    state.BspOpened = 1;
}

void Image4Click(Platform& platform) {
    WorkflowState& state = State();
    if (state.BspOpened != 1) {
        platform.SetStatusText("Please open file BSP");
        return;
    }
    CollectResult(platform);
    std::string parameters = LaunchParameters(platform.ChosenFile(0));
    platform.LaunchProgram(ConverterProgram, parameters, ConverterDirectory, ShowNormal);
    state.ConversionPending = 1;
    platform.SetStatusText("Ok");
}

void Image2Click(Platform& platform) {
    CollectResult(platform);
    platform.CloseWindow();
}
