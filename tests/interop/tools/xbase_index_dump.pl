#!/usr/bin/perl
# Prints every tag of a production index (.mdx) as Perl's XBase::Index walks
# it: the tags in name order, each key in tag order with its record number.
#
#   xbase_index_dump.pl FILE.MDX
#
# Output, one line each:
#   BLOCK <bytes per block> <"module" | "pages read at the file's size">
#   TAG <name> <type C|N|D> <descending 0|1> <unique 0|1>
#   <key bytes in hex> TAB <record number> TAB <decoded key>
#   END <keys>
# Decoded keys: C the text without trailing blanks; N the number in plain
# decimal notation (12-byte binary-coded decimal); D CCYYMMDD from the
# little-endian double day number (1970-01-01 is 2440588), "blank" for the
# empty-date values: any day past 9999-12-31 (day 5373484), such as 1.0E100,
# 1.0E300 or another writer's 2.1E10.
#
# XBase::Index reads every page as 1024 bytes. For a file whose header gives
# another block size, its page reader is replaced by one that reads pages of
# that size; the tree walk is the module's own either way.
# Exit status: 0, or 1 when the file cannot be read or a walk goes wrong.
use strict;
use warnings;
use XBase::Index;

my $path = shift or die "usage: xbase_index_dump.pl FILE.MDX\n";

open my $fh, '<:raw', $path or die "$path: $!\n";
my $head;
read($fh, $head, 24) == 24 or die "$path: short header\n";
close $fh;
my $block = unpack 'v', substr($head, 22, 2);
die "$path: block size $block\n" if $block < 512 || $block % 512;

if ($block != 1024) {
    no warnings 'redefine';
    *XBase::mdx::Page::new = sub {
        my ($index, $num) = @_;
        $index = $index->{'indexfile'} if ref($index) =~ /::Page$/;
        $index->seek_to_record($num) or return;
        my $data;
        $index->{'fh'}->read($data, $block) == $block or return;
        my $len = $index->{'active'}{'key_length'};
        my $step = $index->{'active'}{'key_record_length'};
        my ($count) = unpack 'V', $data;
        return if 8 + $count * $step > $block;
        my (@keys, @refs);
        for my $i (0 .. $count - 1) {
            my ($ref, $key) = unpack '@' . (8 + $i * $step) . "Va$len", $data;
            push @keys, $key;
            push @refs, $ref;
        }
        my $at = 8 + $count * $step;
        my $last = $at + 4 <= $block ? unpack('@' . $at . 'V', $data) : 0;
        my $page = { 'num' => $num, 'indexfile' => $index, 'keys' => \@keys };
        if ($last) {
            push @keys, '';
            push @refs, $last;
            $page->{'lefts'} = \@refs;
            $page->{'values'} = [];
        } else {
            $page->{'values'} = \@refs;
            $page->{'lefts'} = [];
        }
        return bless $page, 'XBase::mdx::Page';
    };
}

sub hex_of { return unpack 'H*', $_[0]; }

sub bcd_text {
    my ($key) = @_;
    my @b = unpack 'C12', $key;
    my $count = ($b[1] >> 2) & 0x1f;
    return '0' if $count == 0;
    my $digits = '';
    for my $i (0 .. $count - 1) {
        my $byte = $b[2 + int($i / 2)];
        $digits .= $i % 2 ? ($byte & 0x0f) : ($byte >> 4);
    }
    my $exp = $b[0] - 52;
    my $text;
    if ($exp <= 0) {
        $text = '0.' . ('0' x -$exp) . $digits;
    } elsif ($exp >= length $digits) {
        $text = $digits . ('0' x ($exp - length $digits));
    } else {
        $text = substr($digits, 0, $exp) . '.' . substr($digits, $exp);
    }
    return ($b[1] & 0x80 ? '-' : '') . $text;
}

sub date_text {
    my ($key) = @_;
    my $d = unpack 'd<', $key;
    return 'blank' if $d > 5373484;
    return sprintf('day%.3f', $d) if $d != int $d;
    # Civil date from the day number (proleptic Gregorian calendar).
    my $z = int($d) - 2440588 + 719468;
    my $era = int(($z >= 0 ? $z : $z - 146096) / 146097);
    my $doe = $z - $era * 146097;
    my $yoe = int(($doe - int($doe / 1460) + int($doe / 36524) - int($doe / 146096)) / 365);
    my $doy = $doe - (365 * $yoe + int($yoe / 4) - int($yoe / 100));
    my $mp = int((5 * $doy + 2) / 153);
    my $day = $doy - int((153 * $mp + 2) / 5) + 1;
    my $month = $mp < 10 ? $mp + 3 : $mp - 9;
    my $year = $yoe + $era * 400 + ($month <= 2 ? 1 : 0);
    return sprintf('%04d%02d%02d', $year, $month, $day);
}

my $all = XBase::Index->new($path) or die "$path: " . XBase::Index->errstr;
my @tags = $all->tags;
print "BLOCK $block ", ($block == 1024 ? 'module' : 'pages read at the file\'s size'), "\n";
my $status = 0;
for my $name (@tags) {
    my $index = XBase::Index->new($path, 'tag' => $name) or die "$path: " . XBase::Index->errstr;
    my $tag = $index->{'active'};
    my $type = $tag->{'key_type'};
    my $format = $tag->{'key_format_1'};
    printf "TAG %s %s %d %d\n", $name, $type, ($format & 0x08) ? 1 : 0, ($format & 0x40) ? 1 : 0;
    $index->prepare_select;
    my $n = 0;
    # A walk that does not end within many more keys than any test holds
    # is a loop in the tree.
    while (my ($key, $rec) = $index->fetch) {
        my $text = $type eq 'N' ? bcd_text($key) : $type eq 'D' ? date_text($key) : do { (my $t = $key) =~ s/ +$//; $t };
        print hex_of($key), "\t$rec\t$text\n";
        if (++$n > 5_000_000) {
            print STDERR "$path: tag $name does not end\n";
            $status = 1;
            last;
        }
    }
    if ($index->errstr) {
        print STDERR "$path: tag $name: " . $index->errstr;
        $status = 1;
    }
    print "END $n\n";
}
exit $status;
