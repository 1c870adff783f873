/*
 * Turns the batch argument into a list of BatchPair entries, either from CSV lines or by matching
 * the audio files of two folders. Both routes build their entries through entry(), which resolves
 * paths and picks the label. A problem with one entry is stored in that entry so the rest of the
 * batch can go on, while a problem with the list as a whole goes into the error argument and makes
 * the result false. Success is judged by that argument being empty, so callers must pass it in
 * empty.
 */
#include "BatchList.h"

#include "Console.h"
#include "InputFiles.h"

#include <iostream>
#include <iterator>
#include <map>
#include <tuple>

namespace olvo::compare
{
namespace
{
const juce::StringArray kAudioExtensions { "wav", "wave", "aif", "aiff", "flac", "ogg", "mp3" };

juce::File resolve (const juce::String& path)
{
    // An absolute path is kept and a relative one is taken from the working directory. An empty
    // path resolves to the working directory itself, which is why entry() tests the strings and
    // not the files.
    return path == "-" ? standardInputFile() : juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

BatchPair entry (const juce::String& before, const juce::String& after, const juce::String& label)
{
    BatchPair pair;
    pair.before = before;
    pair.after = after;
    pair.beforeFile = resolve (before);
    pair.afterFile = resolve (after);
    // Without the test on after, a missing second field would give the pair the working
    // directory's name as its label. It stays empty here, and readCsv then falls back on the line
    // number.
    pair.label = label.isNotEmpty() ? label : after.isNotEmpty() ? pair.afterFile.getFileName() : juce::String();
    if (before.isEmpty() || after.isEmpty())
        pair.error = "expected before,after[,label] with both files named";
    else if (isStandardInput (pair.beforeFile) || isStandardInput (pair.afterFile))
        pair.error = "standard input (-) cannot be a file of a batch";
    return pair;
}

bool readCsv (const juce::File& list, std::vector<BatchPair>& pairs, juce::String& error)
{
    const auto name = isStandardInput (list) ? juce::String ("standard input") : list.getFullPathName();
    std::string data;
    if (isStandardInput (list))
    {
        // Reading from a terminal would sit waiting for typed input, so it is refused before the
        // first read.
        if (console::inputIsTerminal())
        {
            error = "standard input is a terminal: pipe the LIST (lines before,after[,label]) into it";
            return false;
        }
        data.assign (std::istreambuf_iterator<char> (std::cin), {});
    }
    else if (! list.existsAsFile())
        error = name + (list.isDirectory() ? ": a folder, not a LIST file" : ": no such file");
    else if (juce::MemoryBlock block; ! list.loadFileAsData (block))
        error = name + ": not readable";
    else
        data.assign (static_cast<const char*> (block.getData()), block.getSize());

    // A NUL byte is valid UTF-8, so it needs its own test; it catches most binary files and UTF-16
    // text, whose ASCII characters carry a zero byte.
    if (error.isEmpty() && (data.find ('\0') != std::string::npos || ! juce::CharPointer_UTF8::isValidString (data.data(), (int) data.size())))
        error = name + ": not a text list of files (CSV lines before,after[,label])";
    if (error.isNotEmpty())
        return false;

    const auto text = juce::String::fromUTF8 (data.data(), (int) data.size());
    const auto lines = juce::StringArray::fromLines (text);
    bool first = true;
    // The index runs over all lines, including blank ones and comments, so that i + 1 in messages
    // matches what an editor shows.
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto line = lines[i].trim();
        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;

        juce::StringArray fields;
        const auto wellFormed = splitCsvLine (line, fields);
        // Only the first line with content can be a header. The same words further down are taken
        // as a pair of files named before and after.
        const auto header = first && fields.size() >= 2 && fields[0].equalsIgnoreCase ("before") && fields[1].equalsIgnoreCase ("after");
        first = false;
        if (header)
            continue;

        // Indexing a StringArray past its end gives an empty string, so a line with one or two
        // fields is handled here without a size check.
        auto pair = entry (fields[0], fields[1], fields[2]);
        const auto where = name + " line " + juce::String (i + 1) + ": ";
        // The most basic fault wins: an open quote makes the field count meaningless, and a wrong
        // count explains a missing name better than entry()'s own message, which is used last.
        if (! wellFormed)
            pair.error = where + "a quote is left open";
        else if (fields.size() < 2 || fields.size() > 3)
            pair.error = where + "expected before,after[,label], got " + juce::String (fields.size())
                       + (fields.size() == 1 ? " field" : " fields");
        else if (pair.error.isNotEmpty())
            pair.error = where + pair.error;
        if (pair.label.isEmpty())
            pair.label = "line " + juce::String (i + 1);
        pairs.push_back (pair);
    }

    // Reached with an empty list when the text held only blank lines, comments or a header.
    if (pairs.empty())
        error = name + ": no pairs in the list (CSV lines before,after[,label])";
    return error.isEmpty();
}

/** Audio files of a folder by name without extension; a name held by several files maps to all of them. */
std::map<juce::String, juce::Array<juce::File>> audioFilesByName (const juce::File& folder)
{
    std::map<juce::String, juce::Array<juce::File>> files;
    // Subfolders are not searched. Hidden files are skipped below, and the extension is compared
    // without its dot and without regard to case.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
    {
        const auto& file = entry.getFile();
        if (! entry.isHidden() && kAudioExtensions.contains (file.getFileExtension().substring (1), true))
            files[file.getFileNameWithoutExtension()].add (file);
    }
    return files;
}

void matchFolders (const juce::File& beforeFolder, const juce::File& afterFolder, std::vector<BatchPair>& pairs)
{
    const auto before = audioFilesByName (beforeFolder), after = audioFilesByName (afterFolder);
    // The union of both sides' names, so a file present in just one folder still yields an entry,
    // with an error. The map also makes the order of pairs follow the names, not the directory
    // listing.
    std::map<juce::String, int> names;
    for (const auto* side : { &before, &after })
        for (const auto& [name, files] : *side)
            names[name] = 0;

    for (const auto& [name, unused] : names)
    {
        const auto b = before.find (name), a = after.find (name);
        const auto pathOf = [] (const auto& found, const auto& side) { return found != side.end() ? found->second[0].getFullPathName() : juce::String(); };
        auto pair = entry (pathOf (b, before), pathOf (a, after), name);
        // For a missing side entry() was given an empty path and has set the CSV wording; it is
        // cleared so that the loop below can name the folder instead.
        pair.error = {};
        // The before folder is checked first and the first problem is kept. With take.wav and
        // take.flac in it, the name take maps to two files and the pair is refused.
        for (const auto& [found, side, folder] : { std::tuple { b, &before, beforeFolder }, { a, &after, afterFolder } })
        {
            if (found == side->end())
                pair.error = "no audio file named " + name + ".* in " + folder.getFullPathName();
            else if (found->second.size() > 1)
                pair.error = juce::String (found->second.size()) + " audio files named " + name + ".* in " + folder.getFullPathName()
                           + ": cannot tell which to compare";
            if (pair.error.isNotEmpty())
                break;
        }
        pairs.push_back (pair);
    }
}
} // namespace

bool splitCsvLine (const juce::String& line, juce::StringArray& fields)
{
    fields.clear();
    juce::String field;
    bool inQuotes = false, wasQuoted = false;
    // Two flags carry the state: inQuotes while commas count as text, wasQuoted from the opening
    // quote until the field ends. The line "a, b",c gives the fields a, b and c, the first with
    // its comma kept.
    for (auto p = line.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inQuotes)
        {
            // Looking one character ahead is sound at the end of the line, where it finds the
            // terminator and the quote counts as a closing one.
            if (c != '"')
                field << c;
            else if (*(p + 1) == '"')
            {
                field << '"'; // a doubled quote stands for one
                ++p;
            }
            else
                inQuotes = false;
        }
        else if (c == ',')
        {
            // Spaces inside quotes are deliberate and are kept; an unquoted field is trimmed.
            fields.add (wasQuoted ? field : field.trim());
            field.clear();
            wasQuoted = false;
        }
        else if (c == '"' && field.trim().isEmpty() && ! wasQuoted)
        {
            // A quote opens a field only when nothing but blanks came before it, and those blanks
            // are discarded. In 5" tape the quote is ordinary text.
            inQuotes = wasQuoted = true;
            field.clear();
        }
        else if (! wasQuoted)
            field << c; // text after a closing quote is dropped
    }
    // The last field has no comma after it and is added here, so a, gives two fields, the second
    // empty.
    fields.add (wasQuoted ? field : field.trim());
    return ! inQuotes;
}

bool readBatchList (const juce::Array<juce::File>& lists, std::vector<BatchPair>& pairs, juce::String& error)
{
    pairs.clear();
    // One argument is read as CSV, and a lone folder gets its message from readCsv. Otherwise two
    // entries are required, the before folder first.
    if (lists.size() == 1)
        return readCsv (lists[0], pairs, error);

    matchFolders (lists[0], lists[1], pairs);
    if (pairs.empty())
        error = "no audio files (WAV, AIFF, FLAC, Ogg Vorbis, MP3) in " + lists[0].getFullPathName() + " or " + lists[1].getFullPathName();
    return error.isEmpty();
}
} // namespace olvo::compare
