#!/usr/bin/perl
# xbase_tags.pl FILE.mdx TAG...
#
# Walks each named tag of a production index with Perl's XBase::Index
# (Debian: libdbd-xbase-perl), a reader independent of the engine, and
# prints one line per tag: its name, then the record number of every key in
# the order the reader walks the tree.
#
# XBase::Index reads every block as 1024 bytes, so only files with blocks of
# that size are accepted. Exit status: 0 when every tag was walked, 1 when
# the file or a tag could not be read.
use strict;
use warnings;
use XBase::Index;

my $file = shift or die "usage: $0 FILE.mdx TAG...\n";
open(my $fh, '<:raw', $file) or die "xbase_tags: $file: $!\n";
my $header;
read($fh, $header, 24) == 24 or die "xbase_tags: $file: too short\n";
close $fh;
my $block_rw = unpack('v', substr($header, 22, 2));
$block_rw == 1024 or die "xbase_tags: $file: blocks of $block_rw bytes, the reader takes 1024\n";

for my $tag (@ARGV) {
    my $index = XBase::Index->new($file, 'tag' => $tag)
        or die "xbase_tags: $file: tag $tag: " . (XBase::Index->errstr // 'not read') . "\n";
    $index->prepare_select or die "xbase_tags: $file: tag $tag: cannot walk\n";
    my @recs;
    while (my ($key, $rec) = $index->fetch) {
        push @recs, $rec;
        # A tree that leads back into itself would never end.
        die "xbase_tags: $file: tag $tag: more keys than a table holds\n" if @recs > 50_000_000;
    }
    print join(' ', $tag, @recs), "\n";
}
exit 0;
